/*
 * Throws on behalf of the pointer template's dereference operators when they find null.
 */
#include "Stowen/Model/CObjPointer.h"

CObjPointerError::CObjPointerError()
    : std::logic_error("internal error: m_pkObject is empty (CObjPointer)")
{
}

void reportEmptyObjPointer()
{
    throw CObjPointerError();
}
