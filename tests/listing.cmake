# [SECTION] integration
kasamon_add_test(listing_test LABEL integration SOURCES integration/listing_test.cpp)
