// EFS and NV backup.
#include "kvox_nv_backup.h"

#include <android/log.h>
#include <device_paths.h>
#include <linux/fs.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kvox_common_functions.h"
#include "kvox_factory_diagd.h"

#define LOG_BK(prio, ...) __android_log_buf_print(LOG_ID_SYSTEM, prio, "kvox_nv_bk", __VA_ARGS__)
#define LOG_BK_E(...) LOG_BK(ANDROID_LOG_ERROR, __VA_ARGS__)
#define LOG_BK_W(...) LOG_BK(ANDROID_LOG_WARN, __VA_ARGS__)

static_assert(sizeof(kvox_efs_read_req_msg_v01) == 1025, "request structure");
static_assert(sizeof(kvox_efs_read_resp_msg_v01) == 4104, "response structure");

namespace {

using kvox::kDiagHeaderSize;

constexpr uint16_t kBackupCode = 512;
constexpr uint16_t kCheckCode = 768;
constexpr size_t kResponseSize = kDiagHeaderSize + 1;

constexpr const char *kTempDir = "/data/efs_item_files";
constexpr const char *kTarball = "/data/nv_efs.tar";
constexpr const char *kItemList = "/sdcard/efs_list.txt";
constexpr const char *kPartition = "/dev/block/bootdevice/by-name/tunning";
constexpr const char *kShell = "/vendor/bin/sh";
constexpr const char *kRm = "/vendor/bin/rm";
constexpr const char *kTar = "/vendor/bin/tar";
constexpr const char *kFind = "/vendor/bin/find";
constexpr const char *kSed = "/vendor/bin/sed";

constexpr size_t kItemPathMax = 1024;  // characters of an item path
constexpr size_t kBlock = 512;
constexpr unsigned kServiceEntries = 10;
// Only the daemon's own tar and find read the tree.
constexpr mode_t kItemMode = 0600;

// ---- The QMI service object ----

constexpr qmi_idl_message_table_entry kRequests[] = {
    {0x01, 7}, {0x10, 1028}, {0x20, 2205}, {0x30, 1035}, {0x100, 7194}};
constexpr qmi_idl_message_table_entry kResponses[] = {
    {0x01, 7}, {0x10, 4110}, {0x20, 2205}, {0x30, 1042}, {0x100, 4116}};
constexpr qmi_idl_message_table_entry kIndications[] = {{0x01, 8}};

const qmi_idl_service_object kvox_qmi_idl_service_object_v01 = {
    6, 1, 1, 0x2FF, 7194, {5, 5, 1}, {kRequests, kResponses, kIndications}};

// ---- Item lists ----

struct ItemRange {
  uint16_t first, last;
};

// NV items, read from "/nvm/num/%u".
constexpr ItemRange kNvItems[] = {
    {524, 525}, {540, 540}, {571, 571}, {724, 733}, {856, 857}, {865, 868}, {1057, 1061}, {1101, 1105},
    {1143, 1144}, {1152, 1155}, {1168, 1169}, {1184, 1184}, {1724, 1724}, {1738, 1741}, {1743, 1745},
    {1749, 1750}, {1765, 1768}, {1770, 1772}, {1776, 1777}, {1814, 1815}, {1823, 1826}, {1839, 1840},
    {1864, 1864}, {1881, 1881}, {1885, 1889}, {1972, 1972}, {1974, 1974}, {1976, 1976}, {2743, 2743},
    {2745, 2745}, {2747, 2747}, {2749, 2749}, {2758, 2765}, {3142, 3145}, {3265, 3265}, {3650, 3651},
    {3659, 3662}, {3675, 3676}, {3691, 3691}, {3705, 3705}, {3759, 3759}, {3765, 3767}, {3778, 3779},
    {3781, 3782}, {3787, 3787}, {3789, 3790}, {3804, 3805}, {3807, 3808}, {3815, 3817}, {3819, 3820},
    {3834, 3836}, {3838, 3840}, {3847, 3847}, {3995, 3996}, {4004, 4007}, {4020, 4021}, {4036, 4036},
    {4050, 4050}, {4212, 4212}, {4463, 4464}, {4478, 4479}, {4481, 4482}, {4489, 4493}, {4507, 4508},
    {4510, 4511}, {4518, 4520}, {4953, 4954}, {5066, 5069}, {5270, 5273}, {5291, 5293}, {5295, 5297},
    {5299, 5301}, {5303, 5305}, {5307, 5307}, {5309, 5309}, {5311, 5311}, {5313, 5313}, {5315, 5315},
    {5317, 5317}, {5319, 5319}, {5321, 5321}, {5323, 5325}, {5327, 5329}, {5331, 5333}, {5335, 5337},
    {5339, 5339}, {5341, 5341}, {5343, 5343}, {5345, 5345}, {5347, 5347}, {5349, 5349}, {5351, 5351},
    {5353, 5353}, {5399, 5401}, {5403, 5405}, {5407, 5407}, {5409, 5409}, {5411, 5411}, {5413, 5413},
    {5415, 5417}, {5419, 5421}, {5423, 5423}, {5425, 5425}, {5427, 5427}, {5429, 5429}, {5459, 5462},
    {5464, 5464}, {5480, 5482}, {5484, 5486}, {5488, 5490}, {5492, 5494}, {5496, 5498}, {5500, 5502},
    {5504, 5504}, {5506, 5506}, {5508, 5508}, {5510, 5510}, {5512, 5512}, {5514, 5514}, {5516, 5516},
    {5518, 5518}, {5520, 5520}, {5522, 5522}, {5524, 5524}, {5526, 5526}, {5528, 5530}, {5532, 5534},
    {5536, 5538}, {5540, 5542}, {5544, 5546}, {5548, 5550}, {5552, 5552}, {5554, 5554}, {5556, 5556},
    {5558, 5558}, {5560, 5560}, {5562, 5562}, {5564, 5564}, {5566, 5566}, {5568, 5568}, {5570, 5570},
    {5572, 5572}, {5574, 5574}, {5601, 5602}, {5605, 5606}, {5609, 5610}, {5613, 5614}, {5617, 5618},
    {5621, 5622}, {5625, 5626}, {5629, 5630}, {5633, 5634}, {5637, 5638}, {5641, 5642}, {5645, 5646},
    {5649, 5650}, {5653, 5654}, {5657, 5658}, {5661, 5662}, {5665, 5666}, {5669, 5670}, {5673, 5674},
    {5677, 5678}, {5681, 5682}, {5685, 5686}, {5689, 5690}, {5693, 5694}, {5697, 5700}, {5722, 5722},
    {5738, 5738}, {5754, 5754}, {6527, 6528}, {6543, 6543}, {6548, 6548}, {6578, 6580}, {6591, 6591},
    {6593, 6593}, {6596, 6596}, {6601, 6601}, {6631, 6633}, {6644, 6644}, {6648, 6648}, {6653, 6653},
    {6683, 6684}, {6695, 6695}, {6697, 6697}, {6700, 6700}, {6705, 6705}, {6735, 6737}, {6747, 6747},
    {6749, 6749}, {6861, 6861}, {6884, 6888}, {6890, 6890}, {7167, 7167}, {7169, 7169}, {7171, 7171},
    {7173, 7173}, {7175, 7175}, {7177, 7177}, {7207, 7207}, {7209, 7209}, {7211, 7211}, {7213, 7213},
    {7215, 7215}, {7217, 7217}, {7219, 7225},
};

// RF NV items, read from "/nv/item_files/rfnv/%08u"; each number once.
constexpr ItemRange kRfNvItems[] = {
    {6641, 6641}, {6652, 6652}, {6694, 6694}, {20085, 20085}, {20089, 20090}, {20120, 20122}, {20132, 20133},
    {20135, 20135}, {20144, 20144}, {20148, 20149}, {20179, 20181}, {20191, 20192}, {20194, 20194},
    {20207, 20210}, {20213, 20213}, {20219, 20219}, {20223, 20224}, {20254, 20256}, {20266, 20267},
    {20269, 20269}, {20274, 20274}, {20278, 20279}, {20309, 20311}, {20321, 20322}, {20324, 20324},
    {20384, 20384}, {20388, 20389}, {20419, 20420}, {20431, 20432}, {20434, 20434}, {20457, 20462},
    {20475, 20480}, {20531, 20536}, {20549, 20554}, {20790, 20790}, {20794, 20795}, {20825, 20827},
    {20837, 20838}, {20840, 20840}, {20848, 20848}, {20852, 20853}, {20883, 20885}, {20895, 20896},
    {20898, 20898}, {21613, 21613}, {21617, 21618}, {21648, 21649}, {21660, 21661}, {21663, 21663},
    {21725, 21725}, {21727, 21734}, {21742, 21742}, {21770, 21773}, {22134, 22134}, {22138, 22139},
    {22169, 22170}, {22181, 22182}, {22184, 22184}, {22329, 22330}, {22618, 22618}, {22620, 22620},
    {22644, 22644}, {22646, 22646}, {22659, 22659}, {22661, 22661}, {22685, 22685}, {22687, 22687},
    {22933, 22933}, {22941, 22941}, {22949, 22949}, {22957, 22963}, {22965, 22965}, {22967, 22967},
    {22970, 22970}, {22973, 22979}, {22982, 22982}, {23112, 23113}, {23247, 23247}, {23249, 23256},
    {23381, 23382}, {23389, 23389}, {23560, 23560}, {23563, 23563}, {23567, 23568}, {23598, 23599},
    {23610, 23611}, {23613, 23613}, {23743, 23743}, {23764, 23764}, {23801, 23806}, {23811, 23816},
    {24198, 24198}, {24202, 24202}, {24204, 24205}, {24207, 24208}, {24210, 24211}, {24215, 24215},
    {24226, 24230}, {24232, 24233}, {24237, 24243}, {24246, 24256}, {24637, 24637}, {24642, 24642},
    {24833, 24838}, {24964, 24979}, {25252, 25255}, {25434, 25434}, {25438, 25439}, {25443, 25444},
    {25471, 25472}, {25479, 25479}, {25481, 25481}, {25721, 25723}, {25731, 25731}, {25740, 25741},
    {25745, 25746}, {25758, 25761}, {25763, 25764}, {26650, 26650}, {26652, 26652}, {26654, 26654},
    {26656, 26656}, {26658, 26658}, {26660, 26660}, {26662, 26662}, {26664, 26664}, {26666, 26666},
    {26668, 26668}, {26670, 26670}, {26672, 26672}, {26674, 26674}, {26676, 26676}, {26678, 26678},
    {26682, 26682}, {26684, 26684}, {26686, 26686}, {26688, 26688}, {26696, 26699}, {26820, 26820},
    {26855, 26855}, {26857, 26857}, {26861, 26861}, {26865, 26865}, {26867, 26867}, {26871, 26871},
    {26873, 26873}, {26875, 26875}, {26908, 26908}, {26910, 26910}, {27112, 27117}, {27132, 27137},
    {27142, 27147}, {27183, 27184}, {27188, 27189}, {27193, 27193}, {27345, 27346}, {27348, 27350},
    {27363, 27364}, {27368, 27368}, {27379, 27380}, {27391, 27395}, {27397, 27398}, {27402, 27403},
    {27405, 27405}, {27407, 27408}, {27411, 27412}, {27414, 27414}, {27416, 27416}, {27419, 27422},
    {27426, 27426}, {27779, 27783}, {27785, 27786}, {27790, 27796}, {27800, 27801}, {27803, 27806},
    {27809, 27812}, {27814, 27814}, {27963, 27964}, {27966, 27969}, {28021, 28024}, {28225, 28226},
    {28230, 28230}, {28329, 28330}, {28332, 28334}, {28540, 28540}, {29003, 29004}, {29006, 29008},
    {29012, 29012}, {29020, 29026}, {29028, 29029}, {29033, 29035}, {29038, 29038}, {29040, 29041},
    {29047, 29047}, {29049, 29049}, {29051, 29051}, {29055, 29055}, {29059, 29062}, {29067, 29067},
    {29226, 29233}, {29246, 29246}, {29251, 29251}, {29260, 29260}, {29303, 29303},
};

constexpr const char *kEfsFiles[] = {
    "/nv/item_files/conf/mcs_tcxomgr.conf",
    "/nv/item_files/mcs/tcxomgr/factory_cal_version",
    "/nv/item_files/mcs/tcxomgr/field_aging_data",
    "/nv/item_files/mcs/tcxomgr/field_cal_params",
    "/nv/item_files/mcs/tcxomgr/field_cal_version",
    "/nv/item_files/mcs/tcxomgr/ft_table",
    "/nv/item_files/mcs/tcxomgr/ft_table_gps",
    "/nv/item_files/mcs/tcxomgr/ft_table_wwan",
    "/nv/item_files/mcs/tcxomgr/ifc_c1_filter",
    "/nv/item_files/mcs/tcxomgr/ifc_c1_history",
    "/nv/item_files/mcs/tcxomgr/ifc_version",
    "/nv/item_files/mcs/tcxomgr/rgs_data",
    "/nv/item_files/mcs/tcxomgr/tcxo_mode",
    "/nv/item_files/mcs/tcxomgr/xo_crystal_type",
    "/nv/item_files/mcs/tcxomgr/xo_factory_cal_data",
    "/nv/item_files/mcs/tcxomgr/xo_factory_cal_debug",
};

// The numbered item lists and the path form of their items.
struct NumberedItems {
  const ItemRange *ranges;
  size_t count;
  const char *format;
};
constexpr NumberedItems kNumberedItems[] = {
    {kNvItems, sizeof kNvItems / sizeof kNvItems[0], "/nvm/num/%u"},
    {kRfNvItems, sizeof kRfNvItems / sizeof kRfNvItems[0], "/nv/item_files/rfnv/%08u"},
};

// Directories made before any item is read.
constexpr const char *kTreeDirs[] = {"", "/nvm/num", "/nv/item_files/rfnv"};

// ---- Paths ----

// An item path that stays inside the tree and cannot pass for a tool
// option when the tree's top entries are handed to tar and find: absolute,
// no ".." component, first component not beginning with "-".
bool itemPathSafe(const char *item) {
  if (item == nullptr || item[0] != '/') return false;
  const char *p = item;
  bool first = true;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const size_t len = strcspn(p, "/");
    if (len == 0) break;
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    if (first && p[0] == '-') return false;
    first = false;
    p += len;
  }
  return true;
}

// A tree directory that rm -rf may remove: a safe path below the root.
bool treeDirSafe(const char *dir) { return itemPathSafe(dir) && strspn(dir, "/") < strlen(dir); }

// The path as one word of a shell command line: unchanged when it holds
// only characters the shell takes literally, else single-quoted.
std::string shellWord(const std::string &path) {
  if (!path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@") ==
                           std::string::npos)
    return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string parentOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int runShell(const std::string &command) {
  const std::string shell = device_paths::resolve(kShell);
  char *const argv[] = {const_cast<char *>(shell.c_str()), const_cast<char *>("-c"),
                        const_cast<char *>(command.c_str()), nullptr};
  return fork_execv_context(argv, nullptr);
}

std::string statusText(int status) { return "exit status " + std::to_string(status); }

// ---- The walk over the items ----

// Reads one item into the tree after making its parent directories.
bool backupItem(qmi_client_type client, const std::string &dir, const char *item, bool make_parents) {
  if (make_parents) {
    const std::string parent = parentOf(dir + item);
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, "kvox_nv_bk", "%s", parent.c_str());
    if (itemPathSafe(item) && mkdir_parents(parent.c_str()) != 0) {
      LOG_BK_E("mkdir_parents %s failed: %s", parent.c_str(), strerror(errno));
      return false;
    }
  }
  return efs_bk_create(client, dir.c_str(), item) == 0;
}

// The items named by the list file; false when one of them failed.
bool backupListed(qmi_client_type client, const std::string &dir, FILE *list) {
  bool ok = true;
  char line[kItemPathMax + 2];
  while (fgets(line, sizeof line, list) != nullptr) {
    size_t n = strlen(line);
    const bool complete = n > 0 && line[n - 1] == '\n';
    if (!complete && !feof(list)) {
      // Longer than an item path can be: skip the rest of the line.
      int c;
      while ((c = fgetc(list)) != EOF && c != '\n') {
      }
      LOG_BK_E("aborted: at the item %.64s... (line too long)", line);
      ok = false;
      continue;
    }
    if (complete) line[--n] = '\0';
    if (line[0] != '/') continue;
    if (!backupItem(client, dir, line, true)) {
      LOG_BK_E("aborted: at the item %s", line);
      ok = false;
    }
  }
  return ok;
}

// The built-in lists; false when one of the items failed.
bool backupBuiltIn(qmi_client_type client, const std::string &dir) {
  bool ok = true;
  for (const NumberedItems &list : kNumberedItems) {
    for (size_t r = 0; r < list.count; ++r) {
      for (unsigned number = list.ranges[r].first; number <= list.ranges[r].last; ++number) {
        char item[64];
        snprintf(item, sizeof item, list.format, number);
        if (!backupItem(client, dir, item, false)) {
          LOG_BK_E("aborted: at the item %u", number);
          ok = false;
        }
      }
    }
  }
  for (const char *item : kEfsFiles) {
    if (!backupItem(client, dir, item, true)) {
      LOG_BK_E("aborted: at the item %s", item);
      ok = false;
    }
  }
  return ok;
}

// ---- Archive ----

// Packs the tree (the current directory) into tarball; false when tar fails.
bool packTree(const std::string &tarball) {
  const int tar = runShell(shellWord(device_paths::resolve(kTar)) + " -cf " + shellWord(tarball) + " *");
  if (tar == 0) return true;
  LOG_BK_E("efs2tar failed: %s", statusText(tar).c_str());
  return false;
}

// Writes the list of stored items (tarball + ".txt", one absolute item
// path a line); false when the pipeline's last step fails.
bool listTree(const std::string &tarball) {
  const int list = runShell(shellWord(device_paths::resolve(kFind)) + " * -type f | " +
                            shellWord(device_paths::resolve(kSed)) + " -n 's:^:/:p' > " + shellWord(tarball + ".txt"));
  if (list == 0) return true;
  LOG_BK_E("gen tarpath.txt failed: %s", statusText(list).c_str());
  return false;
}

// Waits for the item service to be listed; false after kEfsServiceWaitMs.
bool waitForService(qmi_idl_service_object_type service, qmi_client_os_params *os_params) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kEfsServiceWaitMs);
  unsigned entries = 0, services = 0;
  while (qmi_client_get_service_list(service, nullptr, &entries, &services) != QMI_NO_ERR) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    qmi_cci_os_signal_wait(os_params, static_cast<unsigned>(left));
  }
  return true;
}

}  // namespace

qmi_idl_service_object_type kvox_get_service_object_internal_v01(int32_t idl_major, int32_t idl_minor,
                                                                  int32_t library_version) {
  const qmi_idl_service_object &o = kvox_qmi_idl_service_object_v01;
  if (static_cast<uint32_t>(idl_major) != o.idl_version || static_cast<uint32_t>(idl_minor) != o.idl_minor_version ||
      static_cast<uint32_t>(library_version) != o.library_version)
    return nullptr;
  return &o;
}

int efs_bk_create(qmi_client_type client, const char *directory, const char *item) {
  if (directory == nullptr || !itemPathSafe(item) || strlen(item) > kItemPathMax) {
    LOG_BK_E("refused item path %.64s", item != nullptr ? item : "(null)");
    return 1;
  }
  kvox_efs_read_req_msg_v01 req = {};
  memcpy(req.efs_path, item, strlen(item));
  auto *resp = new kvox_efs_read_resp_msg_v01();
  const qmi_client_error_type rc =
      qmi_client_send_msg_sync(client, kKvoxEfsReadMsgId, &req, sizeof req, resp, sizeof *resp, 0);
  int result = 1;
  const std::string path = std::string(directory) + item;
  if (rc != QMI_NO_ERR) {
    LOG_BK_E("Error==========ret=%d efs_path=%s", rc, item);
  } else if (resp->status != 0) {
    LOG_BK_E("nv read WARNING=======return(%d) efs_path=%s\n", resp->status, item);
    result = 0;
  } else if (resp->data_len > sizeof resp->data) {
    LOG_BK_E("efs item %s too long: %u bytes", item, resp->data_len);
  } else {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kItemMode);
    if (fd < 0) {
      LOG_BK_E("Creat efs file failed %s errno=%d", path.c_str(), errno);
    } else {
      size_t done = 0;
      while (done < resp->data_len) {
        const ssize_t n = write(fd, resp->data + done, resp->data_len - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (done == resp->data_len)
        result = 0;
      else
        LOG_BK_E("Write efs file failed %s, errno=%d", path.c_str(), errno);
      if (close(fd) != 0 && result == 0) {
        LOG_BK_E("Write efs file failed %s, errno=%d", path.c_str(), errno);
        result = 1;
      }
    }
  }
  delete resp;
  return result;
}

int override_tunning(const char *archive) {
  const std::string partition = device_paths::resolve(kPartition);
  const int in = open(archive, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    LOG_BK_E("open %s failed: %s", archive, strerror(errno));
    return -3;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    LOG_BK_E("archive %s is empty or not a file", archive);
    close(in);
    return -3;
  }
  const int out = open(partition.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) {
    LOG_BK_E("open %s failed: %s", kPartition, strerror(errno));
    close(in);
    return -1;
  }
  int result = 0;
  uint64_t size = 0;
  if (ioctl(out, BLKGETSIZE64, &size) != 0) size = 0;
  if (size != 0 && static_cast<uint64_t>(st.st_size) > size) {
    LOG_BK_E("archive %s (%lld bytes) does not fit %s", archive, static_cast<long long>(st.st_size), kPartition);
    result = -5;
  } else if (size != 0) {
    uint64_t range[2] = {0, size};
    if (ioctl(out, BLKDISCARD, range) != 0) {
      LOG_BK_E("Discard failed: %s", strerror(errno));
      result = -2;
    }
  }
  uint8_t block[kBlock];
  while (result == 0) {
    const ssize_t n = read(in, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG_BK_E("read %s failed: %s", archive, strerror(errno));
      result = -3;
    } else if (write(out, block, static_cast<size_t>(n)) != n) {
      LOG_BK_E("write failed: %s", strerror(errno));
      result = -4;
    }
  }
  close(in);
  if (fsync(out) != 0 && result == 0) {
    LOG_BK_E("fsync %s failed: %s", kPartition, strerror(errno));
    result = -4;
  }
  if (close(out) != 0 && result == 0) result = -4;
  return result;
}

int efs_backup(const char *temp_dir, const char *tarball, int copy) {
  if (temp_dir == nullptr) {
    temp_dir = kTempDir;
    LOG_BK_W("use default tempdir: %s", temp_dir);
  }
  if (tarball == nullptr) {
    tarball = kTarball;
    LOG_BK_W("use default tarball file: %s", tarball);
  }
  qmi_idl_service_object_type service = kvox_get_service_object_internal_v01(1, 1, 6);
  if (service == nullptr) {
    LOG_BK_E("KVOX_QMI: kvox_get_service_object_internal_v01 failed.");
    return kEfsBackupNoServiceObject;
  }
  qmi_client_os_params os_params = {};
  qmi_client_type notifier = nullptr;
  qmi_client_error_type rc = qmi_client_notifier_init(service, &os_params, &notifier);
  if (rc != QMI_NO_ERR) {
    LOG_BK_E("KVOX_QMI: qmi_client_notifier_init failed: %d", rc);
    return kEfsBackupNoClient;
  }
  if (!waitForService(service, &os_params)) {
    LOG_BK_E("KVOX_QMI: service not listed within %d ms", kEfsServiceWaitMs);
    qmi_client_release(notifier);
    return kEfsBackupServiceAbsent;
  }
  qmi_service_info info[kServiceEntries] = {};
  unsigned entries = kServiceEntries, services = 0;
  rc = qmi_client_get_service_list(service, info, &entries, &services);
  LOG_BK(ANDROID_LOG_INFO, "KVOX_QMI: qmi_client_get_service_list() returned %d num_entries = %d num_services = %d",
         rc, entries, services);
  if (services == 0) LOG_BK(ANDROID_LOG_INFO, "KVOX_QMI: Only %d Test Services found: Choosing the default one)", 0);
  qmi_client_type client = nullptr;
  rc = entries > 0 ? qmi_client_init(&info[0], service, nullptr, nullptr, &os_params, &client) : QMI_SERVICE_ERR;
  if (rc != QMI_NO_ERR) {
    LOG_BK_E("KVOX_QMI: qmi_client_init failed: %d", rc);
    qmi_client_release(notifier);
    return kEfsBackupNoClient;
  }

  const std::string dir = device_paths::resolve(temp_dir);
  const std::string archive = device_paths::resolve(tarball);
  bool ok = treeDirSafe(temp_dir);
  int saved_cwd = -1;
  if (!ok) {
    LOG_BK_E("refused tree directory %s", temp_dir);
    goto release;
  }
  {
    const std::string rm = device_paths::resolve(kRm);
    char *const argv[] = {const_cast<char *>(rm.c_str()), const_cast<char *>("-rf"), const_cast<char *>(dir.c_str()),
                          nullptr};
    const int removed = fork_execv_context(argv, nullptr);
    if (removed != 0) LOG_BK_W("rm %s failed: %s", dir.c_str(), statusText(removed).c_str());
  }
  for (const char *sub : kTreeDirs) {
    const std::string made = dir + sub;
    if (mkdir_parents(made.c_str()) != 0) {
      LOG_BK_E("mkdir_parents %s failed: %s", made.c_str(), strerror(errno));
      ok = false;
      goto release;
    }
  }
  if (FILE *list = fopen(device_paths::resolve(kItemList).c_str(), "re")) {
    ok = backupListed(client, dir, list);
    fclose(list);
  } else {
    LOG_BK_E("open %s failed: %s", kItemList, strerror(errno));
    ok = backupBuiltIn(client, dir);
  }
  if (unlink(archive.c_str()) != 0) LOG_BK_W("unlink %s failed: %s", archive.c_str(), strerror(errno));
  saved_cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (saved_cwd < 0 || chdir(dir.c_str()) != 0) {
    LOG_BK_E("chdir %s failed: %s", dir.c_str(), strerror(errno));
    ok = false;
    goto release;
  }
  if (!packTree(archive)) {
    ok = false;
    goto release;
  }
  if (!listTree(archive)) ok = false;
  if (copy == 1) {
    const int copied = override_tunning(archive.c_str());
    if (copied != 0) {
      LOG_BK_E("override_tunning failed: %d", copied);
      ok = false;
    }
  }

release:
  if (saved_cwd >= 0) {
    if (fchdir(saved_cwd) != 0) LOG_BK_E("fchdir failed: %s", strerror(errno));
    close(saved_cwd);
  }
  qmi_client_release(client);
  rc = qmi_client_release(notifier);
  LOG_BK(ANDROID_LOG_INFO, "Qmi_client_release of notifier returned %d\n", rc);
  return ok ? rc : kEfsBackupIncomplete;
}

namespace {

uint8_t *allocAnswer(const uint8_t *req, uint16_t pkt_len, uint16_t code) {
  uint8_t *rsp = kvox::allocResponseQuietly(req, pkt_len < kResponseSize ? pkt_len : kResponseSize, code,
                                            kResponseSize);
  if (rsp == nullptr) LOG_BK_E("Alloc rsp failed: %s", strerror(ENOMEM));
  return rsp;
}

}  // namespace

void *backup_execute_func(const void *req_pkt, uint16_t pkt_len) {
  uint8_t *rsp = allocAnswer(static_cast<const uint8_t *>(req_pkt), pkt_len, kBackupCode);
  if (rsp == nullptr) return nullptr;
  rsp[kDiagHeaderSize] = efs_backup(kTempDir, kTarball, 1) == 0 ? 1 : 0;
  return rsp;
}

void *tunning_backup_check_func(const void *req_pkt, uint16_t pkt_len) {
  uint8_t *rsp = allocAnswer(static_cast<const uint8_t *>(req_pkt), pkt_len, kCheckCode);
  if (rsp == nullptr) return nullptr;
  rsp[kDiagHeaderSize] = 0;
  const int fd = open(device_paths::resolve(kPartition).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG_BK_E("Open backup partition failed");
    return rsp;
  }
  uint8_t sector[kBlock];
  const ssize_t n = read(fd, sector, sizeof sector);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof sector)) {
    LOG_BK_E("read study partition error %s", n < 0 ? strerror(errno) : "short read");
    return rsp;
  }
  bool all_zero = true, all_ff = true;
  for (uint8_t b : sector) {
    all_zero = all_zero && b == 0x00;
    all_ff = all_ff && b == 0xFF;
  }
  rsp[kDiagHeaderSize] = (!all_zero && !all_ff) ? 1 : 0;
  return rsp;
}

namespace {

const diag_cmd_entry kBackupEntries[] = {
    {kBackupCode, kBackupCode, backup_execute_func},
    {kCheckCode, kCheckCode, tunning_backup_check_func},
};
const diag_cmd_table kBackupTable = kvox_cmd_table(kBackupEntries);

}  // namespace

void kvox_backup_register() { diagpkt_tbl_reg(&kBackupTable); }
