// Per-case output capture. The standard streams are shared by every thread, so capture routes
// by the writing thread: a case's thread writes into its own buffer, every other thread (the
// harness's report included) reaches the console as before.
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace integrations::harness::detail {

// A stream buffer without buffering of its own that hands every write to the capture buffer of
// the writing thread, or to the original buffer when that thread captures nothing.
class RoutingBuffer final : public std::streambuf {
 public:
  explicit RoutingBuffer(std::streambuf* original) : original_(original) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::streambuf* original_;
};

// Routes std::cout, std::cerr and std::clog through routing buffers while it lives.
class CaptureRouting {
 public:
  CaptureRouting();
  ~CaptureRouting();
  CaptureRouting(const CaptureRouting&) = delete;
  CaptureRouting& operator=(const CaptureRouting&) = delete;

 private:
  struct Routed {
    std::ostream* stream;
    std::streambuf* original;
    std::unique_ptr<RoutingBuffer> router;
  };
  std::array<Routed, 3> routed_;
};

// While it lives, what this thread writes to the standard streams is appended to `buffer`.
class CaptureScope {
 public:
  explicit CaptureScope(std::string& buffer);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::string* previous_;
};

}  // namespace integrations::harness::detail
