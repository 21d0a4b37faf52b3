#include <gtest/gtest.h>

#include <cutils/properties.h>
#include <cutils/properties_test_hooks.h>
#include <sys/system_properties.h>

#include <string>

TEST(Properties, GetSetAndTypedReads) {
  properties_test::reset();
  char buf[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("ro.absent", buf, "dflt"), 4);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(property_set("persist.x", "42"), 0);
  EXPECT_EQ(property_get_int32("persist.x", -1), 42);
  EXPECT_EQ(property_get_int32("ro.absent", -1), -1);
  properties_test::seed("b.on", "true");
  properties_test::seed("b.junk", "maybe");
  EXPECT_EQ(property_get_bool("b.on", 0), 1);
  EXPECT_EQ(property_get_bool("b.junk", 1), 1);
  EXPECT_EQ(__system_property_get("persist.x", buf), 2);
  EXPECT_EQ(__system_property_get("ro.absent", buf), 0);
  EXPECT_EQ(property_set("long", std::string(PROPERTY_VALUE_MAX, 'v').c_str()), -EINVAL);
  EXPECT_EQ(__system_property_set("sys.y", "1"), 0);
  EXPECT_EQ(properties_test::value("sys.y"), "1");
}
