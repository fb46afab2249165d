# dm_test_environment(<out-var> <labels> [VAR=value...])
#
# The environment of a test: Qt logging to stderr, the offscreen platform for label "gui", and
# the options and suppressions of the sanitizer the build uses.
function(dm_test_environment out labels)
    set(env "QT_FORCE_STDERR_LOGGING=1" ${ARGN})
    if("gui" IN_LIST labels)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(DM_SANITIZE MATCHES "address")
        list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
                        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
                        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    elseif(DM_SANITIZE MATCHES "thread")
        # The glib event dispatcher is not instrumented either; the plain Unix one is. A process
        # started from a threaded program (the update check's tool, the demo's image script) runs
        # its child's few steps up to exec with the parent's threads gone: the sanitizer would stop
        # it there unless told not to.
        list(APPEND env "QT_NO_GLIB=1"
             "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
    endif()
    set(${out} "${env}" PARENT_SCOPE)
endfunction()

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
    dm_test_environment(env "${ARG_LABELS}" ${ARG_ENVIRONMENT})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env}"
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}")
endfunction()

# dm_add_lab_test(<name> SOURCES <files...> [LIBS <targets...>] [LAB <lab-file>]
#                 [GENERATE <segment>=<instruments>,<bridges>,<silent>...] [TIMEOUT <s>]
#                 [LABELS <more labels...>] [WRAPPER <script>])
#
# Builds the test like dm_add_test, but CTest runs it through tools/lab/netlab.sh: the script
# builds the namespace lab of <lab-file> (default tests/lab/standard.json; relative paths are
# taken from the calling directory) with dm_simulator in its device namespaces, runs the test in
# the lab's host namespace and tears the lab down. Without root the script exits 77 and the test
# counts as skipped. WRAPPER names a bash script that runs inside the lab and is given the test
# program and its arguments (to set up a desktop session, for example).
function(dm_add_lab_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;LAB;WRAPPER" "SOURCES;LIBS;GENERATE;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE testsupport ${ARG_LIBS})
    add_dependencies(${name} dm_simulator)
    if(NOT ARG_LAB)
        set(ARG_LAB ${PROJECT_SOURCE_DIR}/tests/lab/standard.json)
    elseif(NOT IS_ABSOLUTE "${ARG_LAB}")
        set(ARG_LAB ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_LAB})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # The script stops the test first, so that it still has time to tear the lab down.
    math(EXPR inner_timeout "${ARG_TIMEOUT} - 30")
    set(generate)
    foreach(generator IN LISTS ARG_GENERATE)
        list(APPEND generate --generate ${generator})
    endforeach()
    set(wrapper)
    if(ARG_WRAPPER)
        set(wrapper bash ${ARG_WRAPPER})
    endif()
    add_test(NAME ${name}
        COMMAND bash ${PROJECT_SOURCE_DIR}/tools/lab/netlab.sh run
            --lab ${ARG_LAB} --simulator $<TARGET_FILE:dm_simulator> ${generate} --timeout ${inner_timeout}
            -- ${wrapper} $<TARGET_FILE:${name}>)
    dm_test_environment(env "${ARG_LABELS}" ${ARG_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env}"
        TIMEOUT ${ARG_TIMEOUT}
        SKIP_RETURN_CODE 77
        LABELS "lab;${ARG_LABELS}")
endfunction()
