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

// The smallest PE32+ header that names a security directory.
Bytes peImage() {
  Bytes image(0x40 + 24 + 240 + 64, 0);
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image[0x40] = 'P';
  image[0x41] = 'E';
  size_t optional = 0x40 + 24;
  image[optional] = 0x0B;
  image[optional + 1] = 0x02;
  image[optional + 108] = 16;  // number of data directories
  return image;
}

void pointSecurityDirectory(Bytes& file, uint32_t offset, uint32_t size) {
  size_t entry = 0x40 + 24 + 112 + 8 * 4;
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
  FixturePackage p;
  p.stubImage = peImage();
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
    pointSecurityDirectory(signed_, table, static_cast<uint32_t>(certificate.size()));
    // The header bytes are part of the stub image, which the checksum leaves out.
    out.clear();
    EXPECT_EQ(openAndExtract(signed_, &out), 0);
    EXPECT_EQ(out, test::noise(30000, 11));
  }
}

TEST(SignedPackage, TableThatDoesNotEndTheFileIsIgnored) {
  FixturePackage p;
  p.stubImage = peImage();
  p.entries = {FixtureEntry::file("a.bin", test::bytesOf("data"))};
  Bytes file = p.build();
  pointSecurityDirectory(file, 100, 50);
  Bytes out;
  EXPECT_EQ(openAndExtract(file, &out), 0);
  // Garbage after a package that no table accounts for is a damaged file.
  Bytes trailing = p.build();
  trailing.push_back(0x55);
  EXPECT_EQ(openAndExtract(trailing, &out), 1);
}

}  // namespace
}  // namespace morla
