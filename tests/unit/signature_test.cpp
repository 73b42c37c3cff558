// Packages inside signed executables: the certificate table that signing
// appends after the package must not hide it.
#include <gtest/gtest.h>

#include <memory>

#include "package_fixture.h"

namespace morla {
namespace {

using test::Bytes;
using test::FixtureEntry;
using test::FixturePackage;

// The two optional-header layouts a stub can have: the shipped i686 stub is
// PE32, a 64-bit build PE32+; their data directories sit at different offsets.
struct PeKind {
  const char* name;
  uint16_t magic;
  size_t directoriesAt;  // within the optional header
};
constexpr PeKind kPe32{"PE32", 0x10B, 96};
constexpr PeKind kPe32Plus{"PE32+", 0x20B, 112};
constexpr size_t kOptionalHeader = 0x40 + 24;

// The smallest header of `kind` that names a security directory.
Bytes peImage(const PeKind& kind) {
  Bytes image(kOptionalHeader + 240 + 64, 0);
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image[0x40] = 'P';
  image[0x41] = 'E';
  image[kOptionalHeader] = static_cast<uint8_t>(kind.magic);
  image[kOptionalHeader + 1] = static_cast<uint8_t>(kind.magic >> 8);
  image[kOptionalHeader + kind.directoriesAt - 4] = 16;  // number of data directories
  return image;
}

void pointSecurityDirectory(Bytes& file, const PeKind& kind, uint32_t offset, uint32_t size) {
  size_t entry = kOptionalHeader + kind.directoriesAt + 8 * 4;
  for (int i = 0; i < 4; ++i) {
    file[entry + i] = static_cast<uint8_t>(offset >> (8 * i));
    file[entry + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
}

int openAndExtract(const Bytes& file, Bytes* extracted) {
  test::OpenedPackage opened(file);
  if (opened.result == 0 && opened.package->extractAll() == ExtractResult::Completed) {
    *extracted = test::readFile("a.bin");
  }
  return opened.result;
}

TEST(SignedPackage, OpensBeforeTheCertificateTableWithOrWithoutPadding) {
  for (const PeKind& kind : {kPe32, kPe32Plus}) {
    SCOPED_TRACE(kind.name);
    FixturePackage p;
    p.stubImage = peImage(kind);
    p.entries = {FixtureEntry::file("a.bin", test::noise(30000, 11))};
    Bytes unsigned_ = p.build();
    Bytes out;
    ASSERT_EQ(openAndExtract(unsigned_, &out), 0);
    EXPECT_EQ(out, test::noise(30000, 11));

    for (size_t padding = 0; padding < 8; ++padding) {
      SCOPED_TRACE(padding);
      Bytes signed_ = unsigned_;
      signed_.insert(signed_.end(), padding, 0);
      uint32_t table = static_cast<uint32_t>(signed_.size());
      Bytes certificate = test::noise(1500, 12);
      signed_.insert(signed_.end(), certificate.begin(), certificate.end());
      pointSecurityDirectory(signed_, kind, table, static_cast<uint32_t>(certificate.size()));
      // The header bytes are part of the stub image, which the checksum leaves out.
      out.clear();
      EXPECT_EQ(openAndExtract(signed_, &out), 0);
      EXPECT_EQ(out, test::noise(30000, 11));
    }
    // The same table read through the other layout's offsets is not seen, so
    // the certificate bytes count as damage.
    Bytes misread = unsigned_;
    Bytes certificate = test::noise(1500, 12);
    uint32_t table = static_cast<uint32_t>(misread.size());
    misread.insert(misread.end(), certificate.begin(), certificate.end());
    pointSecurityDirectory(misread, kind.magic == kPe32.magic ? kPe32Plus : kPe32, table,
                           static_cast<uint32_t>(certificate.size()));
    EXPECT_EQ(openAndExtract(misread, &out), 1);
  }
}

TEST(SignedPackage, TableThatDoesNotEndTheFileIsIgnored) {
  for (const PeKind& kind : {kPe32, kPe32Plus}) {
    SCOPED_TRACE(kind.name);
    FixturePackage p;
    p.stubImage = peImage(kind);
    p.entries = {FixtureEntry::file("a.bin", test::bytesOf("data"))};
    Bytes file = p.build();
    pointSecurityDirectory(file, kind, 100, 50);
    Bytes out;
    EXPECT_EQ(openAndExtract(file, &out), 0);
    // Garbage after a package that no table accounts for is a damaged file.
    Bytes trailing = p.build();
    trailing.push_back(0x55);
    EXPECT_EQ(openAndExtract(trailing, &out), 1);
  }
}

TEST(SignedPackage, TableThatLeavesNoRoomForATrailerIsRefused) {
  FixturePackage p;
  p.stubImage = peImage(kPe32);
  Bytes file = p.build();
  pointSecurityDirectory(file, kPe32, 8, static_cast<uint32_t>(file.size() - 8));
  test::OpenedPackage opened(file);
  EXPECT_EQ(opened.result, 1);
  EXPECT_EQ(opened.package->failure, ReadFailure::Trailer);
  EXPECT_NE(opened.package->failureReason(), nullptr);
}

}  // namespace
}  // namespace morla
