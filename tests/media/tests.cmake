# Tests of the media cache (qb_add_test lines).
qb_add_test(tst_media_cache media/tst_media_cache.cpp media/media_world.h)
qb_add_test(tst_last_use_record media/tst_last_use_record.cpp media/media_world.h)
qb_add_test(tst_file_cache media/tst_file_cache.cpp)
qb_add_test(tst_store_trust media/tst_store_trust.cpp media/media_world.h)
qb_add_test(tst_download_queue media/tst_download_queue.cpp media/media_world.h)
# Against the real reference service over loopback.
qb_add_test(tst_media_service media/tst_media_service.cpp)
target_link_libraries(tst_media_service PRIVATE quillbeam_service_testsupport)
