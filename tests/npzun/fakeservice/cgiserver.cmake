# The CGI half of the fake file-transfer service.
vorla_library(npzun_fake_cgi ${CMAKE_CURRENT_LIST_DIR}/cgiserver.cpp)
target_include_directories(npzun_fake_cgi PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(npzun_fake_cgi PUBLIC Threads::Threads)

vorla_add_test(npzun_fake_cgi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cgiserver_test.cpp
  LIBS npzun_fake_cgi LABELS net SANITIZE TIMEOUT 60)
