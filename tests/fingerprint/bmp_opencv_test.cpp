// The BMP files of the fingerprint HAL read by an independent decoder
// (OpenCV): same size, one grey channel, the same pixels.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <random>
#include <vector>

#include "fp_test_support.h"
#include "fp_xml_paser.h"

namespace {

TEST(FpBmpOpenCv, ReadsThePixelsExactly) {
  fp_test::DeviceRoot root;
  root.write("/sdcard/.keep", "");
  std::mt19937 rng(1066);
  const int sizes[][2] = {{1, 1}, {3, 2}, {5, 7}, {6, 3}, {13, 4}, {160, 160}, {64, 1}, {1, 9}};
  for (const auto &s : sizes) {
    const int w = s[0], h = s[1];
    std::vector<uint8_t> image(static_cast<size_t>(w) * h);
    for (uint8_t &p : image) p = static_cast<uint8_t>(rng());
    image[0] = 0;
    image.back() = 255;
    ASSERT_EQ(save_bmp("/sdcard/cv.bmp", image.data(), w, h), 0);
    const cv::Mat m = cv::imread(root.host("/sdcard/cv.bmp"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(m.empty()) << w << "x" << h;
    ASSERT_EQ(m.type(), CV_8UC1) << w << "x" << h;
    ASSERT_EQ(m.cols, w);
    ASSERT_EQ(m.rows, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(m.at<uint8_t>(y, x), image[static_cast<size_t>(y) * w + x]) << w << "x" << h << " at " << x << ","
                                                                               << y;
  }
}

}  // namespace
