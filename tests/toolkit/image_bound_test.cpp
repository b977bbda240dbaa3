// Skin images beyond the pixel bound are refused from their header, before
// a pixel is decoded, with their size in the reason; images within it are
// decoded as before.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "logging/log_setup.h"
#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/image.h"

namespace {

using toolkit::Image;

TEST(ImageBound, SizesBeyondTheBoundAreRefusedFromTheHeader) {
  const struct {
    const char* format;
    int width;
    int height;
    bool refused;
  } cases[] = {
      {"png", 20000, 20000, true},
      {"jpeg", 20000, 20000, true},
      {"png", Image::kMaxSide + 1, 1, true},
      {"png", 1, Image::kMaxSide + 1, true},
      {"jpeg", Image::kMaxSide + 1, 8, true},
      {"png", 2049, 2049, true},  // each side within, the area beyond
      {"png", 65535, 65535, true},
      {"png", 8, 8, false},
  };
  for (const auto& c : cases) {
    const std::string bytes = testing_support::ImageClaimingSize(c.format, c.width, c.height);
    ASSERT_FALSE(bytes.empty()) << c.format;
    std::string refusal;
    const auto start = std::chrono::steady_clock::now();
    const Image image = Image::Decode(bytes, &refusal);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.refused) {
      EXPECT_TRUE(image.empty()) << c.format << " " << size;
      EXPECT_EQ(refusal.rfind("is " + size + " pixels, beyond the largest skin image", 0), 0u)
          << c.format << " " << size << ": " << refusal;
      // Nothing the size of the claim was made: far below the time to fill
      // even one such bitmap.
      EXPECT_LT(took, std::chrono::seconds(2)) << c.format << " " << size;
    } else {
      EXPECT_FALSE(image.empty()) << c.format << " " << size;
      EXPECT_EQ(image.width(), c.width);
      EXPECT_TRUE(refusal.empty()) << refusal;
    }
  }
}

TEST(ImageBound, ImagesAtTheBoundAreDecoded) {
  // A real image as wide as the bound allows (and one pixel high) decodes.
  const struct {
    int width;
    int height;
  } cases[] = {{Image::kMaxSide, 1}, {1, Image::kMaxSide}};
  for (const auto& c : cases) {
    const Image made = Image::Create(c.width, c.height);
    ASSERT_FALSE(made.empty());
    std::string png;
    ASSERT_EQ(cairo_surface_write_to_png_stream(
                  made.surface(),
                  [](void* closure, const unsigned char* data, unsigned int length) {
                    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                    return CAIRO_STATUS_SUCCESS;
                  },
                  &png),
              CAIRO_STATUS_SUCCESS);
    std::string refusal;
    const Image image = Image::Decode(png, &refusal);
    EXPECT_EQ(image.width(), c.width) << refusal;
    EXPECT_EQ(image.height(), c.height) << refusal;
  }
}

// The program's image cache, loading a skin's image, refuses it the same
// way and logs which image it was and its size.
TEST(ImageBound, TheProgramLogsTheRefusedImage) {
  testing_support::TempDir dir;
  const std::string log = dir.File("program.log");
  logging::ConfigureLogging(log, false);
  const std::vector<unsigned char> zip = testing_support::MakeZip(
      {{"skin/big.png", testing_support::ImageClaimingSize("png", 20000, 20000)},
       {"skin/small.png", testing_support::ImageClaimingSize("png", 8, 8)}});
  auto archive = toolkit::Archive::Open(zip);
  ASSERT_TRUE(archive);
  toolkit::ImageCache cache(archive.get());
  EXPECT_EQ(cache.Load("skin\\big.png"), nullptr);
  EXPECT_NE(cache.Load("skin\\small.png"), nullptr);
  logging::ResetLogging();
  const std::string text = testing_support::ReadFile(log);
  EXPECT_NE(text.find(" [Error]: skin image skin/big.png refused: it is 20000x20000 pixels, beyond the largest skin image"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("small.png"), std::string::npos) << text;
}

}  // namespace
