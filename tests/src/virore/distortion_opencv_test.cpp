// The camera-model distortion against OpenCV's projectPoints for the same
// camera matrix and (k1, k2, p1, p2, k3), tangential terms included.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <vector>

#include "fen_rectiline_face_distortion.h"
#include "virore_test_util.h"

namespace {

TEST(CameraModelPeer, MatchesProjectPoints) {
  virore_test::Lcg rng(104);
  for (int round = 0; round < 20; ++round) {
    fen_RectilineFaceCameraModel cam{};
    cam.K[0][0] = rng.uniform(300, 3000);
    cam.K[1][1] = rng.uniform(300, 3000);
    cam.K[0][2] = rng.uniform(100, 2000);
    cam.K[1][2] = rng.uniform(100, 1500);
    const double d[5] = {rng.uniform(-0.3, 0.3), rng.uniform(-0.1, 0.1), rng.uniform(-0.01, 0.01),
                         rng.uniform(-0.01, 0.01), rng.uniform(-0.05, 0.05)};
    for (int i = 0; i < 5; ++i) cam.inv[i] = d[i];
    // Forward set left at zero: dcfuncinv must read the inverse set only.
    cv::Matx33d K(cam.K[0][0], 0, cam.K[0][2], 0, cam.K[1][1], cam.K[1][2], 0, 0, 1);
    std::vector<double> dist(d, d + 5);
    std::vector<cv::Point3d> obj;
    std::vector<cv::Point2d> pix;
    for (int k = 0; k < 50; ++k) {
      double x = rng.uniform(-200, 4200), y = rng.uniform(-200, 3200);
      pix.emplace_back(x, y);
      obj.emplace_back((x - cam.K[0][2]) / cam.K[0][0], (y - cam.K[1][2]) / cam.K[1][1], 1.0);
    }
    std::vector<cv::Point2d> want;
    cv::projectPoints(obj, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, dist, want);
    for (int k = 0; k < 50; ++k) {
      double x, y;
      dcfuncinv(&cam, &x, &y, pix[k].x, pix[k].y);
      ASSERT_NEAR(x, want[k].x, 1e-9 * (1 + std::fabs(want[k].x))) << round << " " << k;
      ASSERT_NEAR(y, want[k].y, 1e-9 * (1 + std::fabs(want[k].y))) << round << " " << k;
      for (int i = 0; i < 5; ++i) std::swap(cam.dist[i], cam.inv[i]);
      double fx, fy;
      dcfunc(&cam, &fx, &fy, pix[k].x, pix[k].y);
      for (int i = 0; i < 5; ++i) std::swap(cam.dist[i], cam.inv[i]);
      ASSERT_EQ(fx, x);
      ASSERT_EQ(fy, y);
    }
  }
}

}  // namespace
