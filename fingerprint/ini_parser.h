// The product's ini file, which overrides some build-time settings and sets
// the navigation keys and gesture thresholds. All keys of this system lie in
// the section "tactra_config".
//
// The significant lines of the file are kept in memory (each trimmed and
// ended by a line feed); look-ups walk them:
// - a '#' or ';' outside quotes starts a comment that runs to the line end;
//   quotes (' or ") hide them; a line's content is trimmed of blanks;
// - "[name]" is a section line (name trimmed, compared case-insensitively);
// - "key = value" is a key line (split at the first '='; key compared
//   case-insensitively; an empty value counts as missing);
// - any other line, and content longer than 1023 characters, is ignored.
#pragma once

#include <stdint.h>

#include <mutex>

inline constexpr char kFpIniSection[] = "tactra_config";

class iniParser {
 public:
  enum LineType { kLineEnd, kLineEmpty, kLineSection, kLineKey, kLineIgnored };

  static constexpr int kMaxFileSize = 51200;
  static constexpr int kMaxPath = 256;
  static constexpr int kMaxLine = 1024;

  // The process's parser, made on the first call.
  static iniParser *getInstance();
  // Frees the kept text and forgets the instance (the next getInstance makes
  // a new one, whose cached answers are read afresh).
  virtual ~iniParser();

  // Loads the file at path (a device path), replacing a text loaded before.
  // False, with no text kept, for a null path or one of kMaxPath characters
  // or more, a file that cannot be opened or read, or one larger than
  // kMaxFileSize bytes.
  bool ini_file_load(const char *path);
  // True when a text is held (every override applies only then).
  bool is_ini_file_valid();
  // Copies the value of key in section into out (at most out_size - 1
  // characters and a NUL) and returns 1. Not found (also an empty value or
  // no text): out gets def, or "" without def, and 0. Without a key or
  // without a text out gets "" and 0. Nothing is written for a null out or
  // out_size below 1.
  int iniGetValue(const char *section, const char *key, char *out, int out_size, const char *def);
  // The key's integer value (decimal, "0x" hexadecimal or leading "0"
  // octal; the conversion stops at the first character that does not fit),
  // or def.
  int get_int_value(const char *section, const char *key, int def);
  // As iniGetValue; a found value that starts and ends with the same quote
  // character loses both quotes.
  int get_str_value(const char *section, const char *key, char *out, int out_size, const char *def);

  // Cached answers of "tactra_config": the first call reads the key, every
  // later call returns that answer whatever default it passes.
  bool get_navigator_cfg(bool def);
  bool get_authenticate_first_enter_no_wait_up_cfg(bool def);
  bool get_clear_enroll_progress_on_duplicate_cfg(bool def);
  int get_finger_down_msg_code(int def);
  int get_same_area_msg_code(int def);
  int get_same_finger_msg_code(int def);
  int get_same_finger_msg_type(int def);

  // Reads the key codes into gKeys and the two gesture thresholds into
  // gesture_config_adjust (a threshold outside 0 to 1000 gives its default).
  void config_navigator_parameter();
  // Writes the kept text to the log when the file is valid.
  void dump_user_cfg_file();

  // Removes leading and trailing white space in place.
  static void StrStrip(char *s);
  // ASCII case-insensitive comparison; 0 when equal.
  static int StriCmp(const char *a, const char *b);
  // Reads the line of text[0, len) at *pos into content (kMaxLine bytes,
  // comment removed, trimmed), moves *pos past its end and classifies it;
  // kLineEnd when *pos is at the end.
  static LineType GetLine(const char *text, int len, int *pos, char *content);
  // Splits a key line at its first '=' into the trimmed key and value (both
  // pointing into line, which is changed). False without '='.
  static bool GetKeyValue(char *line, char **key, char **value);
  // Frees the kept text.
  void iniFileFree();

 private:
  iniParser() = default;
  iniParser(const iniParser &) = delete;
  iniParser &operator=(const iniParser &) = delete;

  template <typename T>
  T cachedValue(bool &read, T &value, const char *key, T def);

  static iniParser *instance;

  std::mutex cache_mutex_;
  bool navigator_read_ = false, no_wait_up_read_ = false, clear_progress_read_ = false;
  bool finger_down_read_ = false, same_area_read_ = false, same_finger_read_ = false, same_finger_type_read_ = false;
  bool navigator_ = false;
  bool auth_first_enter_no_wait_up_ = false;
  bool clear_progress_on_duplicate_ = false;
  int32_t finger_down_msg_code_ = 0;
  int32_t same_area_msg_code_ = 0;
  int32_t same_finger_msg_code_ = 0;
  int32_t same_finger_msg_type_ = 0;

  std::mutex text_mutex_;
  char path_[kMaxPath] = {};
  char *text_ = nullptr;
  int32_t text_len_ = 0;
};
