// Writes a deterministic benchmark payload: thousands of small files, a few
// hundred medium ones and three big ones, holding text, binary-like data and
// already-compressed (gzip) data.
// Usage: morla-bench-payload DIR MEGABYTES SEED [SMALL_FILES]
#include <errno.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // Uniform in [low, high].
  uint64_t range(uint64_t low, uint64_t high) { return low + next() % (high - low + 1); }

 private:
  uint64_t state_;
};

enum class Kind { Text, Binary, Compressed };

// Log-like lines from a fixed vocabulary: compresses about 3 to 4 times.
void appendText(Bytes& out, size_t size, Random& r) {
  static std::vector<std::string> vocabulary = [] {
    std::vector<std::string> v;
    Random w(12345);
    for (int i = 0; i < 600; ++i) {
      std::string word;
      size_t n = w.range(2, 11);
      for (size_t k = 0; k < n; ++k) word.push_back(static_cast<char>('a' + w.range(0, 25)));
      v.push_back(word);
    }
    return v;
  }();
  size_t end = out.size() + size;
  char number[32];
  while (out.size() < end) {
    int n = std::snprintf(number, sizeof number, "%06llu ", static_cast<unsigned long long>(r.range(0, 999999)));
    out.insert(out.end(), number, number + n);
    size_t words = r.range(4, 14);
    for (size_t i = 0; i < words; ++i) {
      // Zipf-like: low indexes far more often.
      uint64_t a = r.range(0, vocabulary.size() - 1);
      uint64_t b = r.range(0, vocabulary.size() - 1);
      const std::string& w = vocabulary[a < b ? a : b];
      out.insert(out.end(), w.begin(), w.end());
      out.push_back(i + 1 == words ? '\n' : ' ');
    }
  }
  out.resize(end);
}

// Code-like bytes: skewed literals and copies of recent runs; compresses
// about 2 times.
void appendBinary(Bytes& out, size_t size, Random& r) {
  size_t start = out.size();
  size_t end = start + size;
  while (out.size() < end) {
    size_t run = r.range(8, 48);
    size_t have = out.size() - start;
    if (have > 4096 && r.range(0, 2) == 0) {
      size_t from = out.size() - r.range(64, have < 32768 ? have : 32768);
      for (size_t i = 0; i < run; ++i) out.push_back(out[from + i]);
    } else {
      for (size_t i = 0; i < run; ++i) {
        uint64_t x = r.next();
        out.push_back(static_cast<uint8_t>((x & (x >> 8) & (x >> 16)) | ((x >> 24) & 0x0F)));
      }
    }
  }
  out.resize(end);
}

// Random bytes put through gzip: data that no compressor shrinks.
void appendCompressed(Bytes& out, size_t size, Random& r) {
  Bytes raw(size);
  for (size_t i = 0; i + 8 <= raw.size(); i += 8) {
    uint64_t x = r.next();
    std::memcpy(raw.data() + i, &x, 8);
  }
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  size_t at = out.size();
  out.resize(at + deflateBound(&z, raw.size()));
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data() + at;
  z.avail_out = static_cast<uInt>(out.size() - at);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(at + z.total_out);
  deflateEnd(&z);
}

Bytes content(Kind kind, size_t size, Random& r) {
  Bytes out;
  out.reserve(size + 1024);
  // Big files are built in 1 MiB slices so each holds a mix of its own data.
  while (out.size() < size) {
    size_t slice = size - out.size() < (1u << 20) ? size - out.size() : (1u << 20);
    switch (kind) {
      case Kind::Text: appendText(out, slice, r); break;
      case Kind::Binary: appendBinary(out, slice, r); break;
      case Kind::Compressed: appendCompressed(out, slice, r); break;
    }
  }
  return out;
}

void writeFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "morla-bench-payload: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "morla-bench-payload: cannot create %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: morla-bench-payload DIR MEGABYTES SEED [SMALL_FILES]\n");
    return 2;
  }
  const std::string root = argv[1];
  const uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  Random r(std::strtoull(argv[3], nullptr, 10));
  static const char* const kExtension[] = {".txt", ".bin", ".gz"};
  makeDirectory(root);

  // About a tenth in small files of up to 8 KiB, 6000 of them at 256 MiB,
  // unless the count is given.
  uint64_t written = 0;
  uint64_t smallCount = total / 44000 < 100 ? 100 : total / 44000;
  if (argc == 5) smallCount = std::strtoull(argv[4], nullptr, 10);
  for (uint64_t i = 0; i < smallCount; ++i) {
    std::string dir = root + "/small/d" + std::to_string(i / 100);
    if (i == 0) makeDirectory(root + "/small");
    if (i % 100 == 0) makeDirectory(dir);
    Kind kind = i % 2 == 0 ? Kind::Text : Kind::Binary;
    Bytes data = content(kind, r.range(64, 8192), r);
    written += data.size();
    writeFile(dir + "/f" + std::to_string(i) + kExtension[static_cast<int>(kind)], data);
  }

  // Medium files up to half of the total, the three kinds in turn.
  makeDirectory(root + "/medium");
  for (int i = 0; written < total / 2; ++i) {
    Kind kind = static_cast<Kind>(i % 3);
    Bytes data = content(kind, r.range(32 << 10, 4 << 20), r);
    written += data.size();
    writeFile(root + "/medium/m" + std::to_string(i) + kExtension[i % 3], data);
  }

  // Three big files share the rest.
  makeDirectory(root + "/big");
  uint64_t each = (total - written) / 3;
  static const char* const kBigNames[] = {"/big/server.log", "/big/image.bin", "/big/backup.gz"};
  for (int i = 0; i < 3; ++i) writeFile(root + kBigNames[i], content(static_cast<Kind>(i), each, r));
  return 0;
}
