/* quibrel-host run --script: reading the timeline of host actions. */
#include "script.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* 16 << 20 is 16777216 bytes. The message in read_whole_file spells the same limit out as 16 MiB,
   so change both together. */
enum { kMaxSubmitted = 16 << 20 };

/* Where a message points. The path is borrowed from the caller of host_script_load; the number
   starts at 1 for the first line, and blank and comment lines count too. */
typedef struct line_ctx {
  const char* path;
  long number;
} line_ctx;

/* Returns -1 whatever it prints, so a parser can report and fail in one `return bad(...)`. With a
   NULL `what` the second colon is dropped as well. */
static int bad(const line_ctx* at, const char* why, const char* what) {
  fprintf(stderr, "quibrel-host: %s:%ld: %s%s%s\n", at->path, at->number, why, what ? ": " : "", what ? what : "");
  return -1;
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

/* The next word of the line, NUL-terminated in place; NULL at the end. */
static char* next_word(char** cursor) {
  /* The cursor ends up just past the one blank replaced by the NUL, not past a whole run of
     blanks; text and setting rely on that to keep further blanks. At the end of the line it stays
     on the NUL, so another call gives NULL again. */
  char* p = *cursor;
  while (is_blank(*p)) ++p;
  if (*p == '\0') {
    *cursor = p;
    return NULL;
  }
  char* word = p;
  while (*p && !is_blank(*p)) ++p;
  if (*p) *p++ = '\0';
  *cursor = p;
  return word;
}

/* Accepts NULL, so the result of next_word can be passed straight in and a missing argument fails
   like a malformed one. *out is written on success only. */
static int parse_signed(const char* s, long long lo, long long hi, long long* out) {
  if (!s || !*s) return -1;
  char* end = NULL;
  /* strtoll sets errno on overflow but does not clear it on success, so an old value would reject
     a good number. */
  errno = 0;
  const long long v = strtoll(s, &end, 10);
  /* *end catches trailing characters, as in "12x", and also words without a digit, where end stays
     at the start. */
  if (errno || *end || v < lo || v > hi) return -1;
  *out = v;
  return 0;
}

static int parse_unsigned(const char* s, unsigned long long hi, unsigned long long* out) {
  if (!s || *s < '0' || *s > '9') return -1; /* no sign: strtoull would wrap "-1" */
  char* end = NULL;
  errno = 0;
  const unsigned long long v = strtoull(s, &end, 10);
  if (errno || *end || v > hi) return -1;
  *out = v;
  return 0;
}

static int parse_i32(const char* s, int32_t* out) {
  long long v;
  if (parse_signed(s, INT32_MIN, INT32_MAX, &v) != 0) return -1;
  *out = (int32_t)v;
  return 0;
}

static int parse_u32(const char* s, uint32_t* out) {
  unsigned long long v;
  if (parse_unsigned(s, UINT32_MAX, &v) != 0) return -1;
  *out = (uint32_t)v;
  return 0;
}

/* A decimal float; "nan" and "inf" (any case, signed) too. */
static int parse_float(const char* s, float* out) {
  if (!s || !*s) return -1;
  char* end = NULL;
  /* The range is not checked here: "1e50" does not fit a float and arrives as infinity, just as
     "inf" does. */
  const float v = strtof(s, &end);
  if (*end) return -1;
  *out = v;
  return 0;
}

/* Gives -1 for the terminating NUL too, so the checks in unescape stop at the end of the string
   instead of reading past it. */
static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The text action's bytes with the escapes \n, \\ and \xHH resolved, NUL-terminated. */
static char* unescape(const char* s, const line_ctx* at) {
  /* The source length is enough, because an escape only shrinks: \n goes from two bytes to one,
     \xHH from four to one. */
  char* out = malloc(strlen(s) + 1);
  if (!out) return NULL;
  size_t n = 0;
  for (const char* p = s; *p; ++p) {
    if (*p != '\\') {
      out[n++] = *p;
      continue;
    }
    /* p[1] can be read because *p is not the NUL. A lone backslash at the end sees the NUL there
       and falls through to the error. */
    if (p[1] == 'n') {
      out[n++] = '\n';
      ++p;
    } else if (p[1] == '\\') {
      out[n++] = '\\';
      ++p;
    } else if (p[1] == 'x' && hex_digit(p[2]) >= 0 && hex_digit(p[3]) >= 0) {
      /* "\x41" gives 4 * 16 + 1 = 65, the letter A. Adding 3 here and 1 in the loop header steps
         over all four characters. */
      out[n++] = (char)(hex_digit(p[2]) * 16 + hex_digit(p[3]));
      p += 3;
    } else {
      free(out);
      bad(at, "text: unknown escape (\\n, \\\\ and \\xHH are known)", p);
      return NULL;
    }
  }
  out[n] = '\0';
  return out;
}

/* Reads in chunks into a buffer that doubles from 4096 bytes, so the size need not be known
   beforehand. The caller frees the result. */
char* host_read_file(const char* path, size_t limit, size_t* length) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  size_t cap = 4096, len = 0;
  char* buf = malloc(cap);
  while (buf) {
    /* One byte is held back for the closing NUL: the first read asks for at most 4095. */
    const size_t n = fread(buf + len, 1, cap - len - 1, f);
    len += n;
    if (n == 0) break;
    /* Exactly `limit` bytes still pass. Checking after each chunk stops a huge file early instead
       of loading it whole. */
    if (len > limit) {
      free(buf);
      buf = NULL;
      break;
    }
    /* Grow before the next read: with a single byte left it would ask for 0 bytes, get 0, and end
       the loop as if the file were finished. */
    if (cap - len <= 1) {
      /* Kept apart from buf, since a failed realloc leaves the old block allocated and it still
         has to be freed. */
      char* grown = realloc(buf, cap * 2);
      if (!grown) {
        free(buf);
        buf = NULL;
        break;
      }
      buf = grown;
      cap *= 2;
    }
  }
  fclose(f);
  if (buf) buf[len] = '\0';
  if (buf && length) *length = len;
  return buf;
}

static char* read_whole_file(const char* path, const line_ctx* at) {
  char* text = host_read_file(path, kMaxSubmitted, NULL);
  if (!text) bad(at, "cannot read (or larger than 16 MiB)", path);
  return text;
}

static char* copy_text(const char* s) {
  char* out = malloc(strlen(s) + 1);
  if (out) strcpy(out, s);
  return out;
}

/* Takes a word off the line if there is one, so it belongs last in a chain of argument checks. */
static int no_more(char** cursor) { return next_word(cursor) == NULL; }

/* One row of a lookup table that ends with a NULL name. host_action keeps the name pointer without
   copying it, so the names must be string literals or live as long. */
typedef struct named_action {
  const char* name;
  host_action_kind kind;
} named_action;

/* The actions without arguments, and those with one FILE. */
static const named_action kBareActions[] = {{"reset-input", HOST_ACTION_RESET_INPUT},
                                            {"save-system", HOST_ACTION_SAVE_SYSTEM},
                                            {"stop", HOST_ACTION_STOP},
                                            {NULL, 0}};
static const named_action kFileActions[] = {{"submit-translation", HOST_ACTION_SUBMIT_TRANSLATION},
                                            {"copy-translation", HOST_ACTION_COPY_TRANSLATION},
                                            {"take-request", HOST_ACTION_TAKE_REQUEST},
                                            {"diagnostics", HOST_ACTION_DIAGNOSTICS},
                                            {NULL, 0}};

/* On a miss it returns 0 and leaves the action untouched, so parse_action can go on to its next
   comparison. */
static int find_action(const named_action* table, const char* word, host_action* a) {
  for (; table->name; ++table) {
    if (strcmp(table->name, word) == 0) {
      a->kind = table->kind;
      a->name = table->name;
      return 1;
    }
  }
  return 0;
}

/* Reads one action from the words after the tick. */
static int parse_action(char* rest, host_action* a, const line_ctx* at) {
  /* The || chains below take words from left to right, so the order of the conditions is the order
     of the arguments, and the first bad one ends the chain. On failure text or key may already be
     allocated; host_script_load frees them. */
  char* cursor = rest;
  const char* word = next_word(&cursor);
  if (!word) return bad(at, "missing action", NULL);
  memset(&a->event, 0, sizeof a->event);
  if (strcmp(word, "input") == 0) {
    a->kind = HOST_ACTION_INPUT;
    a->name = "input";
    /* Read as signed so that a script may give a negative action; the cast below turns -1 into
       4294967295. */
    int32_t action;
    unsigned long long id;
    if (parse_u32(next_word(&cursor), &a->event.kind) || parse_u32(next_word(&cursor), &a->event.code) ||
        parse_i32(next_word(&cursor), &action) || parse_float(next_word(&cursor), &a->event.x) ||
        parse_float(next_word(&cursor), &a->event.y) || parse_float(next_word(&cursor), &a->event.value) ||
        parse_unsigned(next_word(&cursor), UINT64_MAX, &id) || !no_more(&cursor)) {
      return bad(at, "usage: input KIND CODE ACTION X Y VALUE ID", NULL);
    }
    a->event.action = (uint32_t)action;
    a->event.pointer_id = id;
  } else if (strcmp(word, "touch") == 0) {
    /* The position is the number sent as the action: up 0, down 1, move 2, cancel 3. Reordering
       the words changes what the plug-in receives. */
    static const char* const kActions[] = {"up", "down", "move", "cancel"};
    a->kind = HOST_ACTION_INPUT;
    a->name = "touch";
    a->event.kind = 1;
    const char* what = next_word(&cursor);
    int found = -1;
    for (int i = 0; what && i < 4; ++i) {
      if (strcmp(what, kActions[i]) == 0) found = i;
    }
    const char* id_word = NULL;
    unsigned long long id = 0;
    /* The ID may be left out and is then 0, but one that is present must parse. A missing or
       unknown word leaves found at -1 and ends up here too. */
    if (found < 0 || parse_float(next_word(&cursor), &a->event.x) || parse_float(next_word(&cursor), &a->event.y) ||
        ((id_word = next_word(&cursor)) && parse_unsigned(id_word, UINT64_MAX, &id)) || !no_more(&cursor)) {
      return bad(at, "usage: touch down|move|up|cancel X Y [ID]", NULL);
    }
    a->event.action = (uint32_t)found;
    a->event.pointer_id = id;
  } else if (strcmp(word, "click") == 0) {
    a->kind = HOST_ACTION_CLICK;
    a->name = "click";
    a->event.kind = 2;
    a->event.code = 1;
    a->event.action = 1;
    if (parse_float(next_word(&cursor), &a->event.x) || parse_float(next_word(&cursor), &a->event.y) ||
        !no_more(&cursor)) {
      return bad(at, "usage: click X Y", NULL);
    }
  } else if (strcmp(word, "key") == 0) {
    a->kind = HOST_ACTION_INPUT;
    a->name = "key";
    a->event.kind = 4;
    const char* what = NULL;
    /* `what` is set after the code has been read and tested for NULL before strcmp sees it. */
    if (parse_u32(next_word(&cursor), &a->event.code) || !(what = next_word(&cursor)) ||
        (strcmp(what, "down") != 0 && strcmp(what, "up") != 0) || !no_more(&cursor)) {
      return bad(at, "usage: key HID down|up", NULL);
    }
    a->event.action = strcmp(what, "down") == 0 ? 1 : 0;
  } else if (strcmp(word, "command") == 0) {
    a->kind = HOST_ACTION_COMMAND;
    a->name = "command";
    if (parse_i32(next_word(&cursor), &a->a) || parse_i32(next_word(&cursor), &a->b) || !no_more(&cursor)) {
      return bad(at, "usage: command CODE VALUE", NULL);
    }
  } else if (strcmp(word, "lifecycle") == 0) {
    a->kind = HOST_ACTION_LIFECYCLE;
    a->name = "lifecycle";
    uint32_t event;
    if (parse_u32(next_word(&cursor), &event) || !no_more(&cursor)) return bad(at, "usage: lifecycle EVENT", NULL);
    /* The field is signed, so an event above INT32_MAX is stored as a negative number; 4294967295
       becomes -1. */
    a->a = (int32_t)event;
  } else if (strcmp(word, "frame-rate") == 0) {
    a->kind = HOST_ACTION_FRAME_RATE;
    a->name = "frame-rate";
    if (parse_i32(next_word(&cursor), &a->a) || parse_float(next_word(&cursor), &a->scale) || !no_more(&cursor)) {
      return bad(at, "usage: frame-rate FPS SCALE", NULL);
    }
  } else if (strcmp(word, "text") == 0) {
    a->kind = HOST_ACTION_TEXT;
    a->name = "text";
    /* The rest of the line after one separating blank, as it stands. */
    const char* text = cursor;
    /* "text  hi" with two blanks gives " hi", and a bare "text" gives an empty string. Blanks at
       the end of the line count as text. */
    if (!(a->text = unescape(text, at))) return -1;
  } else if (find_action(kBareActions, word, a)) {
    if (!no_more(&cursor)) return bad(at, "takes no arguments", a->name);
  } else if (strcmp(word, "translation-mode") == 0) {
    a->kind = HOST_ACTION_TRANSLATION_MODE;
    a->name = "translation-mode";
    /* Bounded by UINTPTR_MAX because slot 20 takes a uintptr_t, although the record stores 64
       bits. */
    unsigned long long token;
    if (parse_i32(next_word(&cursor), &a->a) || parse_i32(next_word(&cursor), &a->b) ||
        parse_unsigned(next_word(&cursor), UINTPTR_MAX, &token) || !no_more(&cursor)) {
      return bad(at, "usage: translation-mode ENABLED MODE TOKEN", NULL);
    }
    a->token = token;
  } else if (find_action(kFileActions, word, a)) {
    const char* file = next_word(&cursor);
    if (!file || !no_more(&cursor)) return bad(at, "usage: takes one FILE", a->name);
    /* The translation is read while the script loads, so a missing file fails the load. The other
       actions keep the path, copied because the word lies in the line buffer that getline reuses. */
    a->text = a->kind == HOST_ACTION_SUBMIT_TRANSLATION ? read_whole_file(file, at) : copy_text(file);
    if (!a->text) return -1;
  } else if (strcmp(word, "setting") == 0) {
    a->kind = HOST_ACTION_SETTING;
    a->name = "setting";
    const char* key = next_word(&cursor);
    if (!key) return bad(at, "usage: setting KEY [VALUE...]", NULL);
    /* The value: the rest of the line after one separating blank, with the escapes of text. */
    if (!(a->key = copy_text(key)) || !(a->text = unescape(cursor, at))) return -1;
  } else if (strcmp(word, "text-layout") == 0) {
    a->kind = HOST_ACTION_TEXT_LAYOUT;
    a->name = "text-layout";
    const char* file = next_word(&cursor);
    if (!file || !no_more(&cursor)) return bad(at, "usage: takes one FILE", a->name);
    if (!(a->text = copy_text(file))) return -1;
  } else {
    return bad(at, "unknown action", word);
  }
  return 0;
}

/* Frees the strings and the array but not the struct, which belongs to the caller. Clearing the
   fields makes a second call do nothing. */
void host_script_free(host_script* script) {
  for (size_t i = 0; i < script->count; ++i) {
    free(script->actions[i].text);
    free(script->actions[i].key);
  }
  free(script->actions);
  script->actions = NULL;
  script->count = 0;
}

int host_script_load(const char* path, host_script* out) {
  /* Cleared before anything can fail, so the caller may pass an uninitialised struct and finds it
     empty even when the file cannot be opened. */
  memset(out, 0, sizeof *out);
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "quibrel-host: cannot read %s\n", path);
    return -1;
  }
  line_ctx at = {path, 0};
  char* line = NULL;
  size_t line_cap = 0;
  size_t cap = 0;
  int rc = 0;
  ssize_t n;
  while ((n = getline(&line, &line_cap, f)) >= 0) {
    ++at.number;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    /* getline counts bytes while strlen stops at the first NUL, so a difference shows a NUL inside
       the line. The word functions would otherwise drop what follows it without a message. */
    if ((size_t)n != strlen(line)) {
      rc = bad(&at, "NUL byte in the line", NULL);
      break;
    }
    char* cursor = line;
    while (is_blank(*cursor)) ++cursor;
    if (*cursor == '\0' || *cursor == '#') continue;
    long long tick;
    /* ~0UL >> 1 is the largest long, so the cast to long further down loses nothing. */
    if (parse_signed(next_word(&cursor), 0, (long long)(~0UL >> 1), &tick) != 0) {
      rc = bad(&at, "the line must start with a tick (0 or more)", NULL);
      break;
    }
    if (out->count == cap) {
      /* Capacity goes 64, 128, 256 and so on. If realloc fails, out->actions still holds the old
         array, which host_script_free releases at the end. */
      const size_t grown_cap = cap ? cap * 2 : 64;
      host_action* grown = realloc(out->actions, grown_cap * sizeof *grown);
      if (!grown) {
        rc = bad(&at, "out of memory", NULL);
        break;
      }
      out->actions = grown;
      cap = grown_cap;
    }
    /* Taken only after the array has grown, since realloc may move it. */
    host_action* a = &out->actions[out->count];
    memset(a, 0, sizeof *a);
    a->tick = (long)tick;
    if (parse_action(cursor, a, &at) != 0) {
      /* This action is not counted yet, so host_script_free would miss its strings. */
      free(a->text);
      free(a->key);
      rc = -1;
      break;
    }
    ++out->count;
  }
  free(line);
  fclose(f);
  if (rc == 0 && out->count > 1) {
    /* A stable order by tick: insertion sort keeps equal ticks in file order (scripts are short). */
    for (size_t i = 1; i < out->count; ++i) {
      /* Struct copies move the text and key pointers along, and each ends up in exactly one
         element. Ticks 5a, 2, 5b, 3 become 2, 5a, 5b, 3 and then 2, 3, 5a, 5b. */
      const host_action moving = out->actions[i];
      size_t j = i;
      /* The strict comparison keeps equal ticks in file order; >= would reverse them. */
      while (j > 0 && out->actions[j - 1].tick > moving.tick) {
        out->actions[j] = out->actions[j - 1];
        --j;
      }
      out->actions[j] = moving;
    }
  }
  if (rc != 0) host_script_free(out);
  return rc;
}

/* The length of the valid UTF-8 sequence at p (1..4), or 0. */
static size_t utf8_sequence(const unsigned char* p, size_t left) {
  /* Needs at least one byte at p. Continuation bytes, C0, C1 and anything above F4 cannot start a
     sequence and give 0. */
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    /* Six bits per continuation byte: E2 82 AC starts with 2, becomes 0x82, then 0x20AC. */
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  /* Refuses code points written longer than necessary, the surrogates D800 to DFFF and values past
     10FFFF. */
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return len;
}

void host_write_json_string(FILE* f, const char* text, size_t len) {
  const unsigned char* p = (const unsigned char*)text;
  fputc('"', f);
  for (size_t i = 0; i < len;) {
    const unsigned char c = p[i];
    const size_t seq = utf8_sequence(p + i, len - i);
    if (seq == 0) {
      /* Only one byte is skipped, so scanning resumes at the very next one. E2 82 cut off at the
         end of the text gives two replacements. */
      fputs("\\ufffd", f);
      ++i;
    } else if (c == '"' || c == '\\') {
      fputc('\\', f);
      fputc(c, f);
      ++i;
    } else if (c == '\n') {
      fputs("\\n", f);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      fprintf(f, "\\u%04x", c);
      ++i;
    } else {
      fwrite(p + i, 1, seq, f);
      i += seq;
    }
  }
  fputc('"', f);
}
