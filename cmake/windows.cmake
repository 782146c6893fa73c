# The Windows build: labeller-tester, labeller-cli and labeller-timeline side by side in one
# folder, as installed. The simulated labeller stays a Linux program (it needs a
# pseudo-terminal): the tests run under Wine talk to it through a COM port Wine maps onto its
# device (scripts/windows).
set_target_properties(labeller-tester PROPERTIES WIN32_EXECUTABLE TRUE)
set_target_properties(labeller-tester labeller-cli labeller-timeline PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

enable_testing()
add_subdirectory(tests/windows)

install(TARGETS labeller-tester labeller-cli labeller-timeline RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
