#pragma once
// Exceptions of the command layer. The socket functions throw ipc::exception_e, the command
// endpoint ipc::endpoint_exception_e; the JSON layer derives its own from ipc::exception_e.

#include <stdexcept>

namespace ipc {

class exception_e : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class endpoint_exception_e : public exception_e {
 public:
  using exception_e::exception_e;
};

}  // namespace ipc
