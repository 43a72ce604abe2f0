# The restore sheet's help button opens a page of the bundle's help.
if(TARGET vx_help_pages)
    add_dependencies(InterfaceTests vx_help_pages)
endif()
