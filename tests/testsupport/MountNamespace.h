#pragma once

#include <QString>

// Moves this test program into a mount namespace of its own, whose mounts no other process sees and
// whose unmounts reach no other process: a test may then mount over a system folder (/srv, say) as a
// machine laid out that way has it. The move lasts for the rest of the program (CTest runs each test in
// a program of its own); the children it starts afterwards share the namespace. Needs root; where the
// kernel refuses, enter() is false and *why says so, and the test skips.
namespace MountNamespace {

bool enter(QString* why);

} // namespace MountNamespace
