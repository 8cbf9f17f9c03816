#pragma once
// Whole-buffer reads and writes on POSIX descriptors that survive interruptions (EINTR).
// Results: the byte count; 0 at the end of the stream; -1 for an error; -2 when the descriptor
// would block (EAGAIN). Unexpected errors are logged once (area posix); a peer that is gone
// (EPIPE) is -1 without a log line and without a signal. They never throw. Reentrant.

namespace shared {

// One read(), repeated while interrupted.
int fd_read(int fd, void* buf, int count);
// One write, repeated while interrupted; on a socket with MSG_NOSIGNAL, so a closed peer never
// raises SIGPIPE.
int fd_write(int fd, const void* buf, int count);

// Move exactly `count` bytes and return `count`; the first result of 0 or less is returned at
// once and the bytes moved before it are not reported.
int fd_read_all(int fd, void* buf, int count);
int fd_write_all(int fd, const void* buf, int count);

}  // namespace shared
