// What every fuzz target shares: one environment for the whole run (a
// temporary station folder as the executable's folder, the platform clock in
// its virtual mode so that waits cost nothing, message boxes answered at once and kept
// nowhere), a reader that splits the input into fields, and the one way a
// target reports a broken property: it prints what broke and aborts, which
// libFuzzer and the replay test both take as a finding.
//
// Header-only; the targets link the support library (TempStation, SimClock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/window.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/sim_clock.h"
#include "tests/support/temp_station.h"

// Built on first use and kept until the process ends.
class FuzzEnvironment {
  public:
    static FuzzEnvironment& Get() {
        static FuzzEnvironment environment;
        return environment;
    }
    TempStation& station() { return station_; }
    // Writes `bytes` to a file below the station folder and returns its POSIX path.
    std::string Store(const std::string& relative, const std::uint8_t* data, std::size_t size) {
        station_.WriteFile(relative, std::string(reinterpret_cast<const char*>(data), size));
        return station_.Path(relative);
    }

  private:
    FuzzEnvironment() {
        PlatSetMessageBoxHandler([](const std::wstring&, const std::wstring&, UINT) { return IDOK; });
    }
    TempStation station_;
    SimClock clock_;
};

// Takes fields off the front of the input; past its end every field is zero or empty.
class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    // The next `count` bytes (fewer at the end).
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t n = count < size_ - at_ ? count : size_ - at_;
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    // A field of up to 255 bytes, its length first.
    std::vector<std::uint8_t> Field() { return Bytes(Byte()); }
    std::vector<std::uint8_t> Rest() { return Bytes(size_ - at_); }
    bool Empty() const { return at_ >= size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};
