# [SECTION] unit
kasamon_add_test(capture_test LABEL unit SOURCES unit/capture_test.cpp
                 PLATFORM kasamon_fake_clock)
kasamon_add_test(text_forms_test LABEL unit SOURCES unit/text_forms_test.cpp)
kasamon_add_test(spin_lock_test LABEL "unit;threaded" SOURCES unit/spin_lock_test.cpp)
kasamon_add_test(ui_services_test LABEL unit SOURCES unit/ui_services_test.cpp)
kasamon_add_test(ui_requests_test LABEL "unit;threaded" SOURCES unit/ui_requests_test.cpp)

# [SECTION] integration
kasamon_add_test(settings_test LABEL integration threaded SOURCES integration/settings_test.cpp)
kasamon_add_test(capture_threads_test LABEL integration threaded SOURCES integration/capture_threads_test.cpp)
kasamon_add_test(capture_take_threads_test LABEL integration threaded SOURCES integration/capture_take_threads_test.cpp)

# [SECTION] unit: the message reader
kasamon_add_test(messages_test LABEL unit SOURCES unit/messages_test.cpp LIBS kasamon_messages)
