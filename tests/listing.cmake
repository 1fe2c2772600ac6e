# [SECTION] integration
kasamon_add_test(listing_test LABEL integration SOURCES integration/listing_test.cpp)
# [SECTION] integration: the listing and setup.dat on a small disk of their own (Linux, root)
kasamon_add_test(disk_test LABEL integration SOURCES integration/disk_test.cpp)
kasamon_add_test(journal_test LABEL integration threaded SOURCES integration/journal_test.cpp)
kasamon_add_test(journal_file_test LABEL integration SOURCES integration/journal_file_test.cpp)
kasamon_add_test(listing_reader_test LABEL integration SOURCES integration/listing_reader_test.cpp)
