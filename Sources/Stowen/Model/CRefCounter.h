#pragma once

#include <cstdint>

template<class T>
class CObjPointer;

// Base of the shared model objects (projects and items). The count is written only by CObjPointer;
// an object is deleted through its virtual destructor when the last pointer to it lets go.
class CRefCounter
{
public:
    CRefCounter() = default;
    CRefCounter(const CRefCounter&)
        : m_nRefCount(0)
    {
    }
    CRefCounter& operator=(const CRefCounter&)
    {
        return *this; // the count belongs to the object, never to its value
    }
    virtual ~CRefCounter() = default;

    int32_t refCount() const
    {
        return m_nRefCount;
    }

private:
    template<class T>
    friend class CObjPointer;

    int32_t m_nRefCount = 0;
};
