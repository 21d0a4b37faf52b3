// EFS and NV backup (codes 512 and 768) through the DIAG stand-in, with the
// QMI stand-in's modem EFS, the host's tar, find, sed and rm standing for
// the vendor tools, and a plain file standing for the "tunning" partition.
#include <gtest/gtest.h>
#include <qmi_test_hooks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagd_handler_support.h"
#include "kvox_nv_backup.h"

namespace {

using diag_test::Outcome;
using diagd_test::bytesOf;
using diagd_test::packet;
using diagd_test::patternBytes;

constexpr const char *kPartition = "/dev/block/bootdevice/by-name/tunning";
constexpr const char *kTree = "/data/efs_item_files";
constexpr const char *kArchive = "/data/nv_efs.tar";
constexpr const char *kList = "/sdcard/efs_list.txt";
constexpr size_t kPartitionSize = 256 * 1024;

// The item numbers as the backup's description lists them.
constexpr const char *kNvNumbers =
    "524-525, 540, 571, 724-733, 856-857, 865-868, 1057-1061, 1101-1105, 1143-1144, 1152-1155, 1168-1169, "
    "1184, 1724, 1738-1741, 1743-1745, 1749-1750, 1765-1768, 1770-1772, 1776-1777, 1814-1815, 1823-1826, "
    "1839-1840, 1864, 1881, 1885-1889, 1972, 1974, 1976, 2743, 2745, 2747, 2749, 2758-2765, 3142-3145, "
    "3265, 3650-3651, 3659-3662, 3675-3676, 3691, 3705, 3759, 3765-3767, 3778-3779, 3781-3782, 3787, "
    "3789-3790, 3804-3805, 3807-3808, 3815-3817, 3819-3820, 3834-3836, 3838-3840, 3847, 3995-3996, "
    "4004-4007, 4020-4021, 4036, 4050, 4212, 4463-4464, 4478-4479, 4481-4482, 4489-4493, 4507-4508, "
    "4510-4511, 4518-4520, 4953-4954, 5066-5069, 5270-5273, 5291-5293, 5295-5297, 5299-5301, 5303-5305, "
    "5307, 5309, 5311, 5313, 5315, 5317, 5319, 5321, 5323-5325, 5327-5329, 5331-5333, 5335-5337, 5339, "
    "5341, 5343, 5345, 5347, 5349, 5351, 5353, 5399-5401, 5403-5405, 5407, 5409, 5411, 5413, 5415-5417, "
    "5419-5421, 5423, 5425, 5427, 5429, 5459-5462, 5464, 5480-5482, 5484-5486, 5488-5490, 5492-5494, "
    "5496-5498, 5500-5502, 5504, 5506, 5508, 5510, 5512, 5514, 5516, 5518, 5520, 5522, 5524, 5526, "
    "5528-5530, 5532-5534, 5536-5538, 5540-5542, 5544-5546, 5548-5550, 5552, 5554, 5556, 5558, 5560, "
    "5562, 5564, 5566, 5568, 5570, 5572, 5574, 5601-5602, 5605-5606, 5609-5610, 5613-5614, 5617-5618, "
    "5621-5622, 5625-5626, 5629-5630, 5633-5634, 5637-5638, 5641-5642, 5645-5646, 5649-5650, 5653-5654, "
    "5657-5658, 5661-5662, 5665-5666, 5669-5670, 5673-5674, 5677-5678, 5681-5682, 5685-5686, 5689-5690, "
    "5693-5694, 5697-5700, 5722, 5738, 5754, 6527-6528, 6543, 6548, 6578-6580, 6591, 6593, 6596, 6601, "
    "6631-6633, 6644, 6648, 6653, 6683-6684, 6695, 6697, 6700, 6705, 6735-6737, 6747, 6749, 6861, "
    "6884-6888, 6890, 7167, 7169, 7171, 7173, 7175, 7177, 7207, 7209, 7211, 7213, 7215, 7217, 7219-7225";
constexpr const char *kRfNumbers =
    "6641, 6652, 6694, 20085, 20089-20090, 20120-20122, 20132-20133, 20135, 20144, 20148-20149, "
    "20179-20181, 20191-20192, 20194, 20207-20210, 20213, 20219, 20223-20224, 20254-20256, 20266-20267, "
    "20269, 20274, 20278-20279, 20309-20311, 20321-20322, 20324, 20384, 20388-20389, 20419-20420, "
    "20431-20432, 20434, 20457-20462, 20475-20480, 20531-20536, 20549-20554, 20790, 20794-20795, "
    "20825-20827, 20837-20838, 20840, 20848, 20852-20853, 20883-20885, 20895-20896, 20898, 21613, "
    "21617-21618, 21648-21649, 21660-21661, 21663, 21725, 21727-21734, 21742, 21770-21773, 22134, "
    "22138-22139, 22169-22170, 22181-22182, 22184, 22329-22330, 22618, 22620, 22644, 22646, 22659, 22661, "
    "22685, 22687, 22933, 22941, 22949, 22957-22963, 22965, 22967, 22970, 22973-22979, 22982, "
    "23112-23113, 23247, 23249-23256, 23381-23382, 23389, 23560, 23563, 23567-23568, 23598-23599, "
    "23610-23611, 23613, 23743, 23764, 23801-23806, 23811-23816, 24198, 24202, 24204-24205, 24207-24208, "
    "24210-24211, 24215, 24226-24230, 24232-24233, 24237-24243, 24246-24256, 24637, 24642, 24833-24838, "
    "24964-24979, 25252-25255, 25434, 25438-25439, 25443-25444, 25471-25472, 25479, 25481, 25721-25723, "
    "25731, 25740-25741, 25745-25746, 25758-25761, 25763-25764, 26650, 26652, 26654, 26656, 26658, 26660, "
    "26662, 26664, 26666, 26668, 26670, 26672, 26674, 26676, 26678, 26682, 26684, 26686, 26688, "
    "26696-26699, 26820, 26855, 26857, 26861, 26865, 26867, 26871, 26873, 26875, 26908, 26910, "
    "27112-27117, 27132-27137, 27142-27147, 27183-27184, 27188-27189, 27193, 27345-27346, 27348-27350, "
    "27363-27364, 27368, 27379-27380, 27391-27395, 27397-27398, 27402-27403, 27405, 27407-27408, "
    "27411-27412, 27414, 27416, 27419-27422, 27426, 27779-27783, 27785-27786, 27790-27796, 27800-27801, "
    "27803-27806, 27809-27812, 27814, 27963-27964, 27966-27969, 28021-28024, 28225-28226, 28230, "
    "28329-28330, 28332-28334, 28540, 29003-29004, 29006-29008, 29012, 29020-29026, 29028-29029, "
    "29033-29035, 29038, 29040-29041, 29047, 29049, 29051, 29055, 29059-29062, 29067, 29226-29233, 29246, "
    "29251, 29260, 29303";

std::vector<unsigned> expandNumbers(const std::string &text) {
  std::vector<unsigned> numbers;
  std::istringstream in(text);
  for (std::string token; std::getline(in, token, ',');) {
    unsigned first = 0, last = 0;
    if (sscanf(token.c_str(), " %u-%u", &first, &last) != 2) last = first;
    for (unsigned n = first; n <= last; ++n) numbers.push_back(n);
  }
  return numbers;
}

std::string format(const char *form, unsigned n) {
  char text[64];
  snprintf(text, sizeof text, form, n);
  return text;
}

// Lines of a host command's output, sorted.
std::vector<std::string> hostLines(const std::string &command) {
  std::vector<std::string> lines;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return lines;
  char buf[4096];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  pclose(p);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class NvBackup : public diagd_test::Registered {
 protected:
  void SetUp() override {
    Registered::SetUp();
    prepareRoot();
  }
  // A root holding only the tools and an unwritten partition; a modem with
  // an empty EFS whose service is listed.
  void prepareRoot() {
    for (const auto &e : std::filesystem::directory_iterator(root_.path())) std::filesystem::remove_all(e.path());
    qmi_test::reset();
    qmi_test::setServiceListed(true);
    std::filesystem::create_directories(root_.at("/vendor/bin"));
    for (const char *tool : {"sh", "tar", "find", "sed", "rm"})
      std::filesystem::create_symlink(std::string("/usr/bin/") + tool, root_.at(std::string("/vendor/bin/") + tool));
    std::filesystem::create_directories(root_.at("/sdcard"));
    root_.writeFile(kPartition, std::vector<uint8_t>(kPartitionSize, 0xFF));
  }
  void TearDown() override {
    Registered::TearDown();
    EXPECT_EQ(qmi_test::openHandles(), 0);
  }

  uint8_t backup() {
    const auto d = send(512);
    EXPECT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response.size(), 5u);
    return d.response.size() == 5 ? d.response[4] : 0xEE;
  }
  uint8_t partitionHoldsData() {
    const auto d = send(768);
    EXPECT_EQ(d.outcome, Outcome::response);
    EXPECT_EQ(d.response.size(), 5u);
    return d.response.size() == 5 ? d.response[4] : 0xEE;
  }
  void writeList(const std::string &text) { root_.writeFile(kList, bytesOf(text)); }
  std::string tree(const std::string &item) const { return root_.at(kTree) + item; }
  // Every file below the root (relative paths), sorted.
  std::vector<std::string> allFiles() const {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root_.path()))
      if (!e.is_directory()) files.push_back(std::filesystem::relative(e.path(), root_.path()).string());
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(NvBackup, BuiltInListsBecomeAnArchiveOnThePartition) {
  const auto nv524 = patternBytes(40, 1), rf = patternBytes(4099, 2), conf = patternBytes(0, 3);
  qmi_test::putItem("/nvm/num/524", nv524);
  qmi_test::putItem("/nv/item_files/rfnv/00006641", rf);
  qmi_test::putItem("/nv/item_files/mcs/tcxomgr/ft_table", conf);
  qmi_test::putItemAnswer("/nvm/num/525", 2, patternBytes(8, 4), 8);  // unreadable on the modem
  EXPECT_EQ(partitionHoldsData(), 0);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);

  EXPECT_EQ(backup(), 1);

  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  // Every listed item is asked for once.
  std::vector<std::string> expected_reads;
  for (unsigned n : expandNumbers(kNvNumbers)) expected_reads.push_back(format("/nvm/num/%u", n));
  for (unsigned n : expandNumbers(kRfNumbers)) expected_reads.push_back(format("/nv/item_files/rfnv/%08u", n));
  for (const char *f : {"conf/mcs_tcxomgr.conf", "mcs/tcxomgr/factory_cal_version", "mcs/tcxomgr/field_aging_data",
                        "mcs/tcxomgr/field_cal_params", "mcs/tcxomgr/field_cal_version", "mcs/tcxomgr/ft_table",
                        "mcs/tcxomgr/ft_table_gps", "mcs/tcxomgr/ft_table_wwan", "mcs/tcxomgr/ifc_c1_filter",
                        "mcs/tcxomgr/ifc_c1_history", "mcs/tcxomgr/ifc_version", "mcs/tcxomgr/rgs_data",
                        "mcs/tcxomgr/tcxo_mode", "mcs/tcxomgr/xo_crystal_type", "mcs/tcxomgr/xo_factory_cal_data",
                        "mcs/tcxomgr/xo_factory_cal_debug"})
    expected_reads.push_back(std::string("/nv/item_files/") + f);
  EXPECT_EQ(expected_reads.size(), 403u + 451u + 16u);
  EXPECT_EQ(sorted(qmi_test::readPaths()), sorted(expected_reads));

  // The tree holds the readable items only.
  EXPECT_EQ(diagd_test::TempRoot::readReal(tree("/nvm/num/524")), nv524);
  EXPECT_EQ(diagd_test::TempRoot::readReal(tree("/nv/item_files/rfnv/00006641")), rf);
  EXPECT_TRUE(std::filesystem::is_regular_file(tree("/nv/item_files/mcs/tcxomgr/ft_table")));
  EXPECT_FALSE(std::filesystem::exists(tree("/nvm/num/525")));
  // Only the daemon reads the tree.
  struct stat st;
  ASSERT_EQ(stat(tree("/nvm/num/524").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(tree("/nvm/num").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The list file, the host's tar on the archive and on the partition agree.
  const std::vector<std::string> items = {"/nv/item_files/mcs/tcxomgr/ft_table", "/nv/item_files/rfnv/00006641",
                                          "/nvm/num/524"};
  EXPECT_EQ(hostLines("sort " + root_.at(kArchive) + ".txt"), items);
  for (const std::string &archive : {root_.at(kArchive), root_.at(kPartition)}) {
    std::vector<std::string> files;
    for (const std::string &member : hostLines("tar -tf " + archive))
      if (member.back() != '/') files.push_back("/" + member);
    EXPECT_EQ(files, items) << archive;
    EXPECT_EQ(hostLines("tar -xOf " + archive + " nvm/num/524 | od -An -v -tx1 | tr -s ' \\n' ' '"),
              hostLines("od -An -v -tx1 " + tree("/nvm/num/524") + " | tr -s ' \\n' ' '"));
  }
  const auto archive = root_.readFile(kArchive);
  const auto partition = root_.readFile(kPartition);
  ASSERT_GE(partition.size(), archive.size());
  EXPECT_TRUE(std::equal(archive.begin(), archive.end(), partition.begin()));
  EXPECT_EQ(partitionHoldsData(), 1);
}

TEST_F(NvBackup, ListFileNamesTheItems) {
  qmi_test::putItem("/nvm/num/524", patternBytes(3, 5));
  qmi_test::putItem("/nv/custom/deep/item", patternBytes(7, 6));
  writeList("/nvm/num/524\nnvm/num/525\n/nv/custom/deep/item");
  EXPECT_EQ(backup(), 1);
  EXPECT_EQ(qmi_test::readPaths(), (std::vector<std::string>{"/nvm/num/524", "/nv/custom/deep/item"}));
  EXPECT_EQ(diagd_test::TempRoot::readReal(tree("/nv/custom/deep/item")), patternBytes(7, 6));
  EXPECT_EQ(hostLines("cat " + root_.at(kArchive) + ".txt"),
            (std::vector<std::string>{"/nv/custom/deep/item", "/nvm/num/524"}));
  // A second backup starts from an empty tree.
  writeList("/nvm/num/524\n");
  EXPECT_EQ(backup(), 1);
  EXPECT_FALSE(std::filesystem::exists(tree("/nv/custom")));
  EXPECT_EQ(hostLines("cat " + root_.at(kArchive) + ".txt"), std::vector<std::string>{"/nvm/num/524"});
}

TEST_F(NvBackup, ArchivePathsThatNeedQuoting) {
  qmi_test::putItem("/nvm/num/524", patternBytes(3, 5));
  writeList("/nvm/num/524\n");
  const std::string archive = "/data/it's a $HOME;.tar";
  EXPECT_EQ(efs_backup(nullptr, archive.c_str(), 0), 0);
  EXPECT_EQ(hostLines("tar -tf \"" + root_.at("/data/it's a \\$HOME;.tar") + "\" | grep -v /$"),
            std::vector<std::string>{"nvm/num/524"});
  EXPECT_EQ(root_.readFile(archive + ".txt"), bytesOf("/nvm/num/524\n"));
  EXPECT_EQ(partitionHoldsData(), 0);  // copy flag 0
}

TEST_F(NvBackup, HostileListWritesNothingOutsideTheTree) {
  const std::vector<std::string> hostile = {
      "/../escape1", "/nvm/../../escape2", "/nvm/num/../../../../escape3", "/..",
      "/-rf",        "/--checkpoint=1",    "/--checkpoint-action=exec=touch pwned",
      "/" + std::string(2000, 'x'),
  };
  std::string list;
  for (const std::string &line : hostile) {
    qmi_test::putItem(line, patternBytes(4, 7));
    list += line + "\n";
  }
  qmi_test::putItem("/ok/item", patternBytes(4, 8));
  list += "/ok/item\n";
  writeList(list);
  const auto before = allFiles();

  EXPECT_EQ(backup(), 0);  // refused items fail the backup

  EXPECT_EQ(qmi_test::readPaths(), std::vector<std::string>{"/ok/item"});
  std::vector<std::string> added;
  const auto after = allFiles();
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  EXPECT_EQ(added, (std::vector<std::string>{"data/efs_item_files/ok/item", "data/nv_efs.tar", "data/nv_efs.tar.txt"}));
  EXPECT_EQ(hostLines("tar -tf " + root_.at(kArchive) + " | grep -v /$"), std::vector<std::string>{"ok/item"});
  EXPECT_TRUE(logged("kvox_nv_bk", "aborted: at the item /../escape1"));
}

TEST_F(NvBackup, FailuresAnswerZero) {
  struct Case {
    const char *name;
    void (*modem)();      // what the modem does wrong (nullptr: nothing)
    const char *removed;  // a device path taken away (nullptr: none)
    bool partition_written;
  };
  const Case cases[] = {
      {"send fails", [] { qmi_test::failSends(1); }, nullptr, true},
      {"item too long", [] { qmi_test::putItemAnswer("/nvm/num/524", 0, patternBytes(10, 1), 5000); }, nullptr, true},
      {"client init fails", [] { qmi_test::failNextInit(); }, nullptr, false},
      {"no tar", nullptr, "/vendor/bin/tar", false},
      {"no sed for the list", nullptr, "/vendor/bin/sed", true},
      {"no partition", nullptr, kPartition, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    prepareRoot();
    qmi_test::putItem("/nvm/num/524", patternBytes(10, 1));
    writeList("/nvm/num/524\n");
    if (c.modem != nullptr) c.modem();
    if (c.removed != nullptr) std::filesystem::remove(root_.at(c.removed));
    EXPECT_EQ(backup(), 0);
    EXPECT_EQ(qmi_test::openHandles(), 0);
    if (std::filesystem::exists(root_.at(kPartition))) {
      EXPECT_EQ(partitionHoldsData(), c.partition_written ? 1 : 0);
    }
  }
  EXPECT_TRUE(logged("kvox_nv_bk", "efs2tar failed: exit status 127"));
  EXPECT_TRUE(logged("kvox_nv_bk", "gen tarpath.txt failed: exit status 127"));
}

TEST_F(NvBackup, WaitsForTheServiceWithATimeOut) {
  writeList("/nvm/num/524\n");
  qmi_test::putItem("/nvm/num/524", patternBytes(10, 1));
  qmi_test::setServiceListed(false);
  std::thread lister([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    qmi_test::setServiceListed(true);
  });
  EXPECT_EQ(backup(), 1);
  lister.join();
  qmi_test::setServiceListed(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(efs_backup(nullptr, nullptr, 0), kEfsBackupServiceAbsent);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kEfsServiceWaitMs));
  EXPECT_TRUE(logged("kvox_nv_bk", "use default tempdir: /data/efs_item_files"));
}

TEST_F(NvBackup, PartitionCheckLooksAtTheFirstSector) {
  std::vector<uint8_t> zero(kPartitionSize, 0), marked(kPartitionSize, 0xFF);
  marked[511] = 0xFE;
  std::vector<uint8_t> late = zero;
  late[512] = 1;  // beyond the first sector
  struct Case {
    std::vector<uint8_t> content;
    bool present;
    uint8_t answer;
  };
  const Case cases[] = {{zero, true, 0},  {std::vector<uint8_t>(kPartitionSize, 0xFF), true, 0},
                        {marked, true, 1}, {late, true, 0},
                        {std::vector<uint8_t>(100, 7), true, 0}, {{}, false, 0}};
  for (const Case &c : cases) {
    std::filesystem::remove(root_.at(kPartition));
    if (c.present) root_.writeFile(kPartition, c.content);
    EXPECT_EQ(partitionHoldsData(), c.answer) << c.content.size();
  }
  // A request longer than the header: its byte 4 never stands for the result.
  EXPECT_EQ(diag_test::deliver(packet(768, {1, 2, 3})).response, packet(768, {0}));
  diag_test::failAllocations(1);
  EXPECT_EQ(send(768).outcome, Outcome::noResponse);
  diag_test::failAllocations(1);
  EXPECT_EQ(send(512).outcome, Outcome::noResponse);
  EXPECT_TRUE(qmi_test::readPaths().empty());
}

TEST_F(NvBackup, ItemPathsAreCheckedWhereTheyAreStored) {
  for (const char *item : {"relative", "/../x", "/a/../../x", "/-x", ""}) {
    EXPECT_EQ(efs_bk_create(nullptr, root_.at("/tree").c_str(), item), 1) << item;
  }
  EXPECT_TRUE(qmi_test::readPaths().empty());
  EXPECT_EQ(kvox_get_service_object_internal_v01(1, 2, 6), nullptr);
  const qmi_idl_service_object *object = kvox_get_service_object_internal_v01(1, 1, 6);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->service_id, 0x2FFu);
  EXPECT_EQ(object->max_msg_len, 7194u);
}

}  // namespace
