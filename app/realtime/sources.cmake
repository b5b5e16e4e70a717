# The real-time channel: the protocol client over its socket seam, the connection keeper and the
# command dispatcher.
target_sources(quillbeam_app PRIVATE
    realtime/backoff.cpp realtime/backoff.h
    realtime/protocol_json.h
    realtime/qt_realtime_socket.cpp realtime/qt_realtime_socket.h
    realtime/random_source.cpp realtime/random_source.h
    realtime/realtime_client.cpp realtime/realtime_client.h
    realtime/realtime_handler.cpp realtime/realtime_handler.h
    realtime/realtime_socket.h
    realtime/socket_handler.cpp realtime/socket_handler.h
)
target_link_libraries(quillbeam_app PUBLIC Qt6::WebSockets)
