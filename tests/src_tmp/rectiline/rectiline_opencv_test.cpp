// An independent peer: OpenCV corrects the same polynomial lens. Its
// undistort samples the input through the polynomial, as the engine's
// distortion grid does; its iterative undistortPoints inverts the polynomial,
// as the engine's correction grid does through its table. Luma of both
// directions is compared over the interior.
#include <gtest/gtest.h>

#include <math.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "lens_reference.h"
#include "rectiline/fennic_rectiline.h"

namespace {

struct Case {
  const char *name;
  lens_ref::Coefficients k;  // k4 = 0: OpenCV's model stops at r^6
};
const Case kCases[] = {{"barrel", {-0.25, 0.0625, 0, 0}},
                       {"pincushion", {0.125, 0, 0.03125, 0}},
                       {"strong barrel", {-0.375, 0.125, -0.015625, 0}}};

cv::Mat camera(double focal, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << focal, 0, cx, 0, focal, cy, 0, 0, 1);
}

// Largest luma difference over pixels whose source lies 12 pixels inside
// the input (OpenCV fills outside with 0, the engine clamps).
int worstInterior(const cv::Mat &ours, const cv::Mat &peer, const cv::Mat &map_x, const cv::Mat &map_y) {
  int worst = 0;
  for (int y = 0; y < ours.rows; ++y)
    for (int x = 0; x < ours.cols; ++x) {
      const float sx = map_x.at<float>(y, x), sy = map_y.at<float>(y, x);
      if (sx < 12 || sy < 12 || sx > ours.cols - 13 || sy > ours.rows - 13) continue;
      worst = std::max(worst, abs(ours.at<uint8_t>(y, x) - peer.at<uint8_t>(y, x)));
    }
  return worst;
}

TEST(RectilineOpenCv, AgreesWithUndistort) {
  const int w = 640, h = 480;
  const lens_ref::Plane plane = lens_ref::smoothPlane(w, h);
  std::vector<uint8_t> in((size_t)w * h * 3 / 2, 128), corrected(in.size()), distorted(in.size());
  std::copy(plane.px.begin(), plane.px.end(), in.begin());
  const cv::Mat src(h, w, CV_8UC1, in.data());
  const double n = 1.0 / (hypot(w, h) * 0.5), cx = w / 2.0, cy = h / 2.0;
  for (const Case &c : kCases) {
    fennic_RectilineParams p{};
    p.format = "YVU420_SEMIPLANAR";
    p.width = w;
    p.height = h;
    p.k1 = c.k.k1;
    p.k2 = c.k.k2;
    p.k3 = c.k.k3;
    std::vector<char> buf(fennic_Rectiline_getBufferSize(&p));
    fennic_Rectiline e = nullptr;
    ASSERT_EQ(fennic_Rectiline_initialize(&e, buf.data(), (int32_t)buf.size(), &p), 0u);
    ASSERT_EQ(fennic_Rectiline_start(&e), 0u);
    fennic_ImageBuffer in_desc{w, h, {in.data(), in.data() + (size_t)w * h, nullptr}};
    fennic_ImageBuffer cor_desc{w, h, {corrected.data(), corrected.data() + (size_t)w * h, nullptr}};
    fennic_ImageBuffer dis_desc{w, h, {distorted.data(), distorted.data() + (size_t)w * h, nullptr}};
    ASSERT_EQ(fennic_Rectiline_process(&e, &cor_desc, &in_desc), 0u);
    ASSERT_EQ(fennic_Rectiline_distort(&e, &dis_desc, &in_desc), 0u);
    ASSERT_EQ(fennic_Rectiline_finalize(&e), 0u);
    const cv::Mat dist = (cv::Mat_<double>(1, 5) << c.k.k1, c.k.k2, 0, 0, c.k.k3);

    // Distortion grid: source = c + d m_d f(|d| n_d m_d), n_d = n / g(1).
    const double g1 = lens_ref::inverseRatio(c.k, 1.0), nd = n / g1;
    const double md = lens_ref::centreTerm([&](double r) { return lens_ref::inverseRatio(c.k, r); }, nd, w, h);
    cv::Mat peer_d, map_x, map_y;
    cv::initUndistortRectifyMap(camera(1 / nd, cx, cy), dist, cv::Mat(), camera(1 / (nd * md), cx, cy), {w, h},
                                CV_32FC1, map_x, map_y);
    cv::undistort(src, peer_d, camera(1 / nd, cx, cy), dist, camera(1 / (nd * md), cx, cy));
    EXPECT_LE(worstInterior(cv::Mat(h, w, CV_8UC1, distorted.data()), peer_d, map_x, map_y), 3) << c.name;

    // Correction grid: source = c + x_u / n, where x_u is the ideal point
    // whose distorted point is d n m_c.
    const double mc = lens_ref::centreTerm([&](double r) { return lens_ref::factor(c.k, r); }, n, w, h);
    std::vector<cv::Point2f> pts;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pts.emplace_back((float)x, (float)y);
    std::vector<cv::Point2f> ideal;
    cv::undistortPoints(pts, ideal, camera(1 / (n * mc), cx, cy), dist, cv::noArray(), camera(1 / n, cx, cy),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-12));
    cv::Mat cmap_x(h, w, CV_32FC1), cmap_y(h, w, CV_32FC1), peer_c;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        cmap_x.at<float>(y, x) = ideal[(size_t)y * w + x].x;
        cmap_y.at<float>(y, x) = ideal[(size_t)y * w + x].y;
      }
    cv::remap(src, peer_c, cmap_x, cmap_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    EXPECT_LE(worstInterior(cv::Mat(h, w, CV_8UC1, corrected.data()), peer_c, cmap_x, cmap_y), 3) << c.name;
  }
}

}  // namespace
