# The driver's tests read the burning application's projects directly over the bus.
target_link_libraries(ZandorTests PRIVATE Qt6::DBus)
