# The screens read volume facts through the bundle's stand-in tools and draw the bundle's skin images.
foreach(tool vx2_diskutil vx2_bless vx2_vsdbutil vx2_roothelper vx_skin_images)
    if(TARGET ${tool})
        add_dependencies(SyncScreensTests ${tool})
    endif()
endforeach()
