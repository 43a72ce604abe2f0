/*
 * Runs the agent inside a QCoreApplication and turns an escaping exception into exit code -1.
 */
#include "Agent/AgentTracker.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    try {
        QCoreApplication app(argc, argv);
        return Agent::AgentTracker::run();
    } catch (...) {
        return -1;
    }
}
