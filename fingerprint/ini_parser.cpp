// Ini parser: loads the significant lines of the product's ini file once and
// answers key look-ups by section and key.
#define FP_LOG_UNIT "ini_parser  "

#include "ini_parser.h"

#include <ctype.h>
#include <device_paths.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fp_config.h"
#include "fp_log.h"

iniParser *iniParser::instance = nullptr;

namespace {

std::mutex g_instance_mutex;

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Copies at most out_size - 1 characters of value and a NUL.
void copyBounded(char *out, int out_size, const char *value) {
  size_t n = strlen(value);
  if (n > static_cast<size_t>(out_size - 1)) n = static_cast<size_t>(out_size - 1);
  memcpy(out, value, n);
  out[n] = '\0';
}

// A navigation threshold of the ini file; outside 0 to 1000 the default.
int32_t checkedThreshold(iniParser *ini, const char *key, int32_t current, int32_t fallback) {
  const int v = ini->get_int_value(kFpIniSection, key, current);
  if (static_cast<unsigned>(v) > 1000u) {
    FP_LOGE("use cfg item %s(%d) is invalid, use default:%d ", key, v, fallback);
    return fallback;
  }
  return v;
}

}  // namespace

iniParser *iniParser::getInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (instance == nullptr) instance = new iniParser();
  return instance;
}

iniParser::~iniParser() {
  iniFileFree();
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (instance == this) instance = nullptr;
}

void iniParser::iniFileFree() {
  std::lock_guard<std::mutex> lock(text_mutex_);
  free(text_);
  text_ = nullptr;
  text_len_ = 0;
}

bool iniParser::ini_file_load(const char *path) {
  if (path == nullptr || strlen(path) >= kMaxPath) {
    FP_LOGE("file name too long");
    return false;
  }
  iniFileFree();
  std::lock_guard<std::mutex> lock(text_mutex_);
  snprintf(path_, sizeof path_, "%s", path);
  FILE *f = fopen(device_paths::resolve(path).c_str(), "re");
  if (f == nullptr) {
    FP_LOGE("file %s open failed, errno:%d, reason%s ", path, errno, strerror(errno));
    return false;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0) {
    FP_LOGE("file %s open failed, errno:%d, reason%s ", path, errno, strerror(errno));
    fclose(f);
    return false;
  }
  if (size > kMaxFileSize) {
    FP_LOGE("file %s size to large %d need less than %d ", path, static_cast<int>(size), kMaxFileSize);
    fclose(f);
    return false;
  }
  rewind(f);
  // One byte beyond the file's size, so that a last line without a line
  // feed still fits with the one it gets; one more for the terminator.
  const long capacity = size + 1;
  char *text = static_cast<char *>(malloc(static_cast<size_t>(capacity) + 1));
  if (text == nullptr) {
    FP_LOGE("malloc failed");
    fclose(f);
    return false;
  }
  long used = 0;
  char line[kMaxLine];
  while (fgets(line, sizeof line, f) != nullptr) {
    StrStrip(line);
    const long n = static_cast<long>(strlen(line));
    if (line[0] == '#' || n < 3) continue;
    if (used + n + 1 > capacity) continue;
    memcpy(text + used, line, static_cast<size_t>(n));
    text[used + n] = '\n';
    used += n + 1;
  }
  const bool ok = ferror(f) == 0;
  fclose(f);
  if (ok) {
    text[used] = '\0';
    text_ = text;
    text_len_ = static_cast<int32_t>(used);
  } else {
    free(text);
  }
  FP_LOGD("read ini file %s result :%d (bool) ", path, ok);
  return ok;
}

bool iniParser::is_ini_file_valid() {
  std::lock_guard<std::mutex> lock(text_mutex_);
  return text_ != nullptr && text_len_ > 0;
}

void iniParser::StrStrip(char *s) {
  if (s == nullptr) return;
  size_t n = strlen(s);
  while (n > 0 && isBlank(s[n - 1])) --n;
  s[n] = '\0';
  size_t start = 0;
  while (start < n && isBlank(s[start])) ++start;
  if (start > 0) memmove(s, s + start, n - start + 1);
}

int iniParser::StriCmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    const int ca = tolower(static_cast<unsigned char>(*a));
    const int cb = tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

iniParser::LineType iniParser::GetLine(const char *text, int len, int *pos, char *content) {
  content[0] = '\0';
  int i = *pos;
  if (i >= len) return kLineEnd;
  int first = -1, last = -1;
  bool double_quoted = false, single_quoted = false, comment = false;
  for (; i < len && text[i] != '\n' && text[i] != '\r'; ++i) {
    const char c = text[i];
    if (comment) continue;
    if (c == '"' && !single_quoted) {
      double_quoted = !double_quoted;
    } else if (c == '\'' && !double_quoted) {
      single_quoted = !single_quoted;
    } else if ((c == '#' || c == ';') && !double_quoted && !single_quoted) {
      comment = true;
      continue;
    }
    if (!isBlank(c)) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (i < len && text[i] == '\r') ++i;
  if (i < len && text[i] == '\n') ++i;
  *pos = i;
  if (first < 0) return kLineEmpty;
  const int n = last - first + 1;
  if (n > kMaxLine - 1) return kLineIgnored;
  memcpy(content, text + first, static_cast<size_t>(n));
  content[n] = '\0';
  if (n >= 2 && content[0] == '[' && content[n - 1] == ']') return kLineSection;
  if (strchr(content, '=') != nullptr) return kLineKey;
  return kLineIgnored;
}

bool iniParser::GetKeyValue(char *line, char **key, char **value) {
  char *eq = strchr(line, '=');
  if (eq == nullptr) return false;
  *eq = '\0';
  StrStrip(line);
  StrStrip(eq + 1);
  *key = line;
  *value = eq + 1;
  return true;
}

int iniParser::iniGetValue(const char *section, const char *key, char *out, int out_size, const char *def) {
  if (out == nullptr || out_size < 1) return 0;
  out[0] = '\0';
  std::lock_guard<std::mutex> lock(text_mutex_);
  if (key == nullptr || key[0] == '\0' || text_ == nullptr) return 0;
  // Without a section name the keys before the first section line count.
  bool in_section = section == nullptr;
  int pos = 0;
  char content[kMaxLine];
  for (;;) {
    const LineType type = GetLine(text_, text_len_, &pos, content);
    if (type == kLineEnd) break;
    if (type == kLineSection) {
      if (in_section) break;
      const size_t n = strlen(content);
      content[n - 1] = '\0';
      StrStrip(content + 1);
      in_section = StriCmp(content + 1, section) == 0;
    } else if (type == kLineKey && in_section) {
      char *k = nullptr, *v = nullptr;
      if (!GetKeyValue(content, &k, &v) || StriCmp(k, key) != 0) continue;
      if (v[0] == '\0') break;
      copyBounded(out, out_size, v);
      return 1;
    }
  }
  if (def != nullptr) copyBounded(out, out_size, def);
  return 0;
}

int iniParser::get_int_value(const char *section, const char *key, int def) {
  char value[64];
  if (iniGetValue(section, key, value, sizeof value, nullptr) == 0) {
    FP_LOGI("get int value, use default: %s -> %d ", key != nullptr ? key : "(null)", def);
    return def;
  }
  const int v = static_cast<int>(strtol(value, nullptr, 0));
  FP_LOGD("get int value: %s -> %d ", key, v);
  return v;
}

int iniParser::get_str_value(const char *section, const char *key, char *out, int out_size, const char *def) {
  const int found = iniGetValue(section, key, out, out_size, def);
  if (found == 0) return 0;
  const size_t n = strlen(out);
  if (n >= 2 && (out[0] == '"' || out[0] == '\'') && out[n - 1] == out[0]) {
    memmove(out, out + 1, n - 2);
    out[n - 2] = '\0';
  }
  return 1;
}

template <typename T>
T iniParser::cachedValue(bool &read, T &value, const char *key, T def) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (!read) {
    value = static_cast<T>(get_int_value(kFpIniSection, key, static_cast<int>(def)));
    read = true;
  }
  return value;
}

bool iniParser::get_navigator_cfg(bool def) { return cachedValue(navigator_read_, navigator_, "navigator", def); }

bool iniParser::get_authenticate_first_enter_no_wait_up_cfg(bool def) {
  return cachedValue(no_wait_up_read_, auth_first_enter_no_wait_up_, "authenticate_first_enter_no_wait_up", def);
}

bool iniParser::get_clear_enroll_progress_on_duplicate_cfg(bool def) {
  return cachedValue(clear_progress_read_, clear_progress_on_duplicate_, "clear_progress_on_duplicate_enroll", def);
}

int iniParser::get_finger_down_msg_code(int def) {
  return cachedValue(finger_down_read_, finger_down_msg_code_, "authenticate_report_finger_down_code", def);
}

int iniParser::get_same_area_msg_code(int def) {
  return cachedValue(same_area_read_, same_area_msg_code_, "same_area_on_enroll_msg_code", def);
}

int iniParser::get_same_finger_msg_code(int def) {
  return cachedValue(same_finger_read_, same_finger_msg_code_, "same_finger_on_enroll_msg_code", def);
}

int iniParser::get_same_finger_msg_type(int def) {
  return cachedValue(same_finger_type_read_, same_finger_msg_type_, "same_finger_on_enroll_msg_type", def);
}

void iniParser::config_navigator_parameter() {
  static const char *const kKeyNames[7] = {"left_key_code",  "right_key_code",     "up_key_code",    "down_key_code",
                                           "click_key_code", "longpress_key_code", "dclick_key_code"};
  for (int i = 0; i < 7; ++i) gKeys[i] = get_int_value(kFpIniSection, kKeyNames[i], gKeys[i]);
  gesture_config_adjust[0] = checkedThreshold(this, "long_press_threshold", gesture_config_adjust[0], 500);
  gesture_config_adjust[1] = checkedThreshold(this, "dclick_threshold", gesture_config_adjust[1], 300);
}

void iniParser::dump_user_cfg_file() {
  std::lock_guard<std::mutex> lock(text_mutex_);
  if (text_ == nullptr || text_len_ <= 0) return;
  FP_LOGI("user cfg file contents:");
  FP_LOGI("%s", text_);
}
