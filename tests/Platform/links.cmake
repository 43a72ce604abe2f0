# The keychain test reads the Secret Service directly to see what the store wrote.
target_link_libraries(PlatformTests PRIVATE PkgConfig::SECRET)
