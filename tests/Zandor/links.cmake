# The driver's tests read the burning application's projects directly over the bus.
target_link_libraries(ZandorTests PRIVATE Qt6::DBus)
# The window's hand-over to the burning application is tested here, on the same private bus.
target_link_libraries(ZandorTests PRIVATE vx_interface)
