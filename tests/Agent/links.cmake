# The agent's tests run the real agent program, copied out of the application's bundle.
target_link_libraries(AgentTests PRIVATE vx_agent)
add_dependencies(AgentTests VarnexAgent)
target_compile_definitions(AgentTests PRIVATE VX_AGENT_BUNDLE_DIR="${VX_AGENT_BUNDLE_DIR}")
