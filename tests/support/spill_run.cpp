// Runs over inputs larger than the memory budget.
#include "tests/support/spill_run.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace blowpipe::test {

RepeatingText::RepeatingText(std::uint64_t size, std::uint32_t seed)
    : size_(size), pattern_(RandomBytes(kPeriod, seed)) {}

std::size_t RepeatingText::Fill(std::uint64_t offset, std::uint8_t* room,
                                std::size_t room_size) const {
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(room_size, size_ - std::min(offset, size_)));
  for (std::size_t done = 0; done < count;) {
    const auto at = static_cast<std::size_t>((offset + done) % kPeriod);
    const std::size_t run = std::min(count - done, kPeriod - at);
    std::memcpy(room + done, pattern_.data() + at, run);
    done += run;
  }
  return count;
}

bool RepeatingText::Matches(std::uint64_t offset, const std::uint8_t* data,
                            std::size_t size) const {
  if (offset + size > size_) return false;
  for (std::size_t done = 0; done < size;) {
    const auto at = static_cast<std::size_t>((offset + done) % kPeriod);
    const std::size_t run = std::min(size - done, kPeriod - at);
    if (std::memcmp(data + done, pattern_.data() + at, run) != 0) return false;
    done += run;
  }
  return true;
}

void RepeatingText::WriteTo(const std::string& path) const {
  std::ofstream file(path, std::ios::binary);
  std::vector<std::uint8_t> room(1 << 20);
  for (std::uint64_t offset = 0; offset < size_;) {
    const std::size_t count = Fill(offset, room.data(), room.size());
    file.write(reinterpret_cast<const char*>(room.data()), static_cast<std::streamsize>(count));
    offset += count;
  }
  if (!file) throw std::runtime_error("cannot write " + path);
}

ByteSink OutputCheck::Sink() {
  return [this](const std::uint8_t* data, std::size_t size) {
    if (first_mismatch_ == UINT64_MAX && !text_.Matches(received_, data, size)) {
      first_mismatch_ = received_;
    }
    received_ += size;
  };
}

::testing::AssertionResult OutputCheck::Whole() const {
  if (first_mismatch_ != UINT64_MAX) {
    return ::testing::AssertionFailure()
           << "the output differs from the text in the piece from byte " << first_mismatch_;
  }
  if (received_ != text_.Size()) {
    return ::testing::AssertionFailure()
           << received_ << " bytes of output for " << text_.Size() << " of text";
  }
  return ::testing::AssertionSuccess();
}

StdinSetup TextThroughPipe(const RepeatingText& text) {
  auto offset = std::make_shared<std::uint64_t>(0);
  return StdinSetup::Pipe([&text, offset](std::uint8_t* room, std::size_t size) {
    const std::size_t count = text.Fill(*offset, room, size);
    *offset += count;
    return count;
  });
}

RoundTripRuns RoundTripThroughBoth(
    const RepeatingText& text, bool from_files, const std::string& directory,
    const std::function<ProcessSetup(const PipelineProgram&)>& setup_for) {
  const std::string plain_path = directory + "/plain";
  const std::string cipher_path = directory + "/cipher";
  if (from_files) text.WriteTo(plain_path);
  RoundTripRuns runs;

  ProcessSetup encrypt = setup_for(kEncryptProgram);
  encrypt.input = from_files ? StdinSetup::Path(plain_path) : TextThroughPipe(text);
  encrypt.output = StdoutSetup::Path(cipher_path);
  runs.encrypted = RunProcess(encrypt);
  if (runs.encrypted.exit_status != 0) return runs;

  ProcessSetup decrypt = setup_for(kFilterProgram);
  if (from_files) {
    decrypt.input = StdinSetup::Path(cipher_path);
  } else {
    auto file = std::make_shared<std::ifstream>(cipher_path, std::ios::binary);
    decrypt.input = StdinSetup::Pipe([file](std::uint8_t* room, std::size_t size) {
      file->read(reinterpret_cast<char*>(room), static_cast<std::streamsize>(size));
      return static_cast<std::size_t>(file->gcount());
    });
  }
  OutputCheck check(text);
  decrypt.output.sink = check.Sink();
  runs.decrypted = RunProcess(decrypt);
  runs.whole = check.Whole();
  return runs;
}

std::string DirectoryEntries(const std::string& path) {
  std::string entries;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    entries += entry.path().filename().string() + "\n";
  }
  return entries;
}

}  // namespace blowpipe::test
