# Tests of the real-time channel (qb_add_test lines).
qb_add_test(tst_realtime_client realtime/tst_realtime_client.cpp realtime/realtime_fakes.h)
qb_add_test(tst_realtime_handler realtime/tst_realtime_handler.cpp realtime/realtime_fakes.h)
qb_add_test(tst_qt_realtime_socket realtime/tst_qt_realtime_socket.cpp realtime/realtime_fakes.h)
