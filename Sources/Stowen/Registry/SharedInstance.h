#pragma once

#include <utility>

// The one installed instance of an interface that the engine reaches through a static shared()
// accessor (the interface's real implementation, or a test's fake). Used only inside the interface's
// own .cpp, so the slot lives in the engine library.
template <class T>
class SharedInstance
{
public:
    static T* get()
    {
        return s_instance;
    }
    // Installs instance; answers the previous one.
    static T* set(T* instance)
    {
        return std::exchange(s_instance, instance);
    }
    // An instance that goes away uninstalls itself.
    static void release(const T* instance)
    {
        if (s_instance == instance) {
            s_instance = nullptr;
        }
    }

private:
    static inline T* s_instance = nullptr;
};
