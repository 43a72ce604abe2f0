#pragma once

#include "Stowen/Model/CRefCounter.h"

#include <stdexcept>

// Raised by an access through an empty CObjPointer: a broken precondition of the caller. It ends the
// operation under way before any model object is touched; it never crosses the event loop, since
// every caller tests its pointer first.
class CObjPointerError : public std::logic_error
{
public:
    CObjPointerError();
};

[[noreturn]] void reportEmptyObjPointer();

// Intrusive counting pointer to a CRefCounter object. Counts are plain integers: every owner runs on
// the main thread.
template<class T>
class CObjPointer
{
public:
    CObjPointer() = default;
    CObjPointer(T* object)
        : m_pkObject(object)
    {
        retain(m_pkObject);
    }
    CObjPointer(const CObjPointer& other)
        : m_pkObject(other.m_pkObject)
    {
        retain(m_pkObject);
    }
    template<class U>
    CObjPointer(const CObjPointer<U>& other)
        : CObjPointer(other.get())
    {
    }
    ~CObjPointer()
    {
        release(m_pkObject);
    }

    // The new reference is taken before the old one is dropped, so assigning the object already held
    // (or the pointer itself) never deletes it.
    CObjPointer& operator=(T* object)
    {
        T* old = m_pkObject;
        m_pkObject = object;
        retain(m_pkObject);
        release(old);
        return *this;
    }
    CObjPointer& operator=(const CObjPointer& other)
    {
        return *this = other.m_pkObject;
    }

    T* operator->() const
    {
        if (!m_pkObject) {
            reportEmptyObjPointer();
        }
        return m_pkObject;
    }
    T& operator*() const
    {
        if (!m_pkObject) {
            reportEmptyObjPointer();
        }
        return *m_pkObject;
    }

    T* get() const
    {
        return m_pkObject;
    }
    bool isNull() const
    {
        return m_pkObject == nullptr;
    }
    explicit operator bool() const
    {
        return m_pkObject != nullptr;
    }
    bool operator==(const CObjPointer& other) const
    {
        return m_pkObject == other.m_pkObject;
    }
    bool operator==(const T* object) const
    {
        return m_pkObject == object;
    }

private:
    static void retain(T* object)
    {
        if (object) {
            ++static_cast<CRefCounter*>(object)->m_nRefCount;
        }
    }
    static void release(T* object)
    {
        if (object && --static_cast<CRefCounter*>(object)->m_nRefCount == 0) {
            delete static_cast<CRefCounter*>(object);
        }
    }

    T* m_pkObject = nullptr;
};
