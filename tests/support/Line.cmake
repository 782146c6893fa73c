# The fixtures that need no simulator in the test's own process, so that a test built on them runs
# on Windows too: the wire's helpers and SimLine (labeller-sim through two port names), and the
# window wired to it (LineRig, with ModalAnswerer).
set(support_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(test_support_line STATIC
    ${support_dir}/Wire.h ${support_dir}/Wire.cpp
    ${support_dir}/SimLine.h ${support_dir}/SimLine.cpp
)
target_include_directories(test_support_line PUBLIC ${support_dir}/..)
target_link_libraries(test_support_line PUBLIC labeller_core Qt6::Test)

add_library(test_support_line_widgets STATIC
    ${support_dir}/ModalAnswerer.h ${support_dir}/ModalAnswerer.cpp
    ${support_dir}/WindowRig.h ${support_dir}/WindowRig.cpp
    ${support_dir}/LineRig.h ${support_dir}/LineRig.cpp
)
target_link_libraries(test_support_line_widgets PUBLIC test_support_line labeller_forms)

# labeller-cli run as a process against the simulator through its port names (CliLineBench).
add_library(test_support_cli_line STATIC
    ${support_dir}/CliLine.h ${support_dir}/CliLine.cpp
)
target_link_libraries(test_support_cli_line PUBLIC test_support_line)
