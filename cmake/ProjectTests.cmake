# dm_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS gui|lab|...] [TIMEOUT <s>])
#
# One executable per test file, linked to the test support library and registered with CTest.
# The label "gui" runs the test on the offscreen platform; "lab" marks tests that need the
# network namespace lab (they skip themselves without root).
function(dm_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE testsupport ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_FORCE_STDERR_LOGGING=1" ${ARG_ENVIRONMENT})
    if("gui" IN_LIST ARG_LABELS)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(DM_SANITIZE MATCHES "address")
        list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
                        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
                        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    elseif(DM_SANITIZE MATCHES "thread")
        list(APPEND env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env}"
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}")
endfunction()
