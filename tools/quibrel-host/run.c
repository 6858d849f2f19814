/* quibrel-host run: one instance played headless through the slots. */
#include "run.h"

#include "script.h"
#include "text_layout.h"

#include <errno.h>
#include <math.h>
#include <png.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Doubling from 4096 lands exactly on this limit after 12 steps, so the last attempt of the retry
   loops below gets the full 16 MiB. It also caps the options file. */
enum { kMaxDocument = 16 << 20 };

/* The strings point into argv and are not owned. NULL means that the option was not given. */
typedef struct run_options {
  const char* game;
  const char* save;
  const char* cache;
  const char* fonts;
  const char* options;
  const char* options_file;
  int rate;
  int fps;
  float text_scale;
  int start_muted;
  int no_start;
  long max_frames;
  double dt;
  const char* png_dir;
  long png_every;
  int png_on_change;
  int hash;
  const char* wav;
  int audio_thread;
  const char* messages;
  const char* log;
  int stats;
  const char* diagnostics;
  const char* script;
  const char* actions_log;
  const char* text_layout;
} run_options;

/* Lives in host_run's frame, yet the callbacks get it as user_data and the audio thread as its
   argument. It must stay put until that thread is joined and the instance is destroyed. */
typedef struct run_state {
  const host_plugin* plugin;
  tn_plugin_handle* handle;
  FILE* messages;
  FILE* log;
  FILE* actions_log;
  host_text_layout layout; /* the second export, and the --text-layout lines */
  /* Stamps the message and action lines. It is still 0 during create and start, and script actions
     for tick N see N already. */
  long tick;
  /* audio */
  pthread_mutex_t audio_lock;
  /* Interleaved stereo. The count and the capacity are in int16_t values, two per audio frame, not
     in frames or bytes. */
  int16_t* samples;
  size_t sample_count, sample_cap;
  volatile int audio_done;
} run_state;

/* The slots this command uses, typed (object-to-function pointer conversion goes through
 * memcpy, as ISO C wants). */
typedef struct run_slots {
  tn_slot2_create create;
  tn_slot3_start start;
  tn_slot4_tick tick;
  tn_slot5_lifecycle lifecycle;
  tn_slot6_save_system save_system;
  tn_slot7_stop stop;
  tn_slot8_destroy destroy;
  tn_slot9_frame_info frame_info;
  tn_slot13_pull_audio pull_audio;
  tn_slot14_input_event input_event;
  tn_slot15_text_input text_input;
  tn_slot16_reset_input reset_input;
  tn_slot17_command command;
  tn_slot18_set_frame_rate set_frame_rate;
  tn_slot20_set_translation_mode set_translation_mode;
  tn_slot21_copy_translation_text copy_translation_text;
  tn_slot22_submit_translation submit_translation;
  tn_slot23_take_translation_request take_translation_request;
  tn_slot24_stats stats;
  tn_slot25_diagnostics diagnostics;
  tn_slot26_copy_frame copy_frame;
  tn_slot27_error error;
  tn_slot28_set_setting set_setting;
} run_slots;

/* Filled once by resolve_slots before the other functions here call through it and before the
   audio thread starts, so both threads read it without a lock. The pointers lead into the loaded
   library. */
static run_slots g_slots;

/* The index must agree with the number in the field's type, since memcpy hides a mismatch from the
   compiler. The gaps at 10 to 12 and 19 are slots the loader requires to be NULL; the ones read
   here it has checked to be set. */
static void resolve_slots(const host_plugin* p) {
  void* const* s = p->descriptor->slots;
  memcpy(&g_slots.create, &s[2], sizeof g_slots.create);
  memcpy(&g_slots.start, &s[3], sizeof g_slots.start);
  memcpy(&g_slots.tick, &s[4], sizeof g_slots.tick);
  memcpy(&g_slots.lifecycle, &s[5], sizeof g_slots.lifecycle);
  memcpy(&g_slots.save_system, &s[6], sizeof g_slots.save_system);
  memcpy(&g_slots.stop, &s[7], sizeof g_slots.stop);
  memcpy(&g_slots.destroy, &s[8], sizeof g_slots.destroy);
  memcpy(&g_slots.frame_info, &s[9], sizeof g_slots.frame_info);
  memcpy(&g_slots.pull_audio, &s[13], sizeof g_slots.pull_audio);
  memcpy(&g_slots.input_event, &s[14], sizeof g_slots.input_event);
  memcpy(&g_slots.text_input, &s[15], sizeof g_slots.text_input);
  memcpy(&g_slots.reset_input, &s[16], sizeof g_slots.reset_input);
  memcpy(&g_slots.command, &s[17], sizeof g_slots.command);
  memcpy(&g_slots.set_frame_rate, &s[18], sizeof g_slots.set_frame_rate);
  memcpy(&g_slots.set_translation_mode, &s[20], sizeof g_slots.set_translation_mode);
  memcpy(&g_slots.copy_translation_text, &s[21], sizeof g_slots.copy_translation_text);
  memcpy(&g_slots.submit_translation, &s[22], sizeof g_slots.submit_translation);
  memcpy(&g_slots.take_translation_request, &s[23], sizeof g_slots.take_translation_request);
  memcpy(&g_slots.stats, &s[24], sizeof g_slots.stats);
  memcpy(&g_slots.diagnostics, &s[25], sizeof g_slots.diagnostics);
  memcpy(&g_slots.copy_frame, &s[26], sizeof g_slots.copy_frame);
  memcpy(&g_slots.error, &s[27], sizeof g_slots.error);
  memcpy(&g_slots.set_setting, &s[28], sizeof g_slots.set_setting);
}

static int run_usage(void) {
  fprintf(stderr,
          "usage: quibrel-host [--lib PATH] run --game DIR --save DIR [--cache DIR] [--fonts DIR]\n"
          "    [--options JSON | --options-file FILE] [--rate HZ=48000] [--fps N=60] [--text-scale F]\n"
          "    [--start-muted] [--no-start] [--frames N | --max-frames N=36000] [--dt SECONDS=1/60]\n"
          "    [--png-dir DIR] [--png-every K=1] [--png-on-change] [--hash]\n"
          "    [--wav FILE] [--audio-thread] [--messages FILE] [--log FILE]\n"
          "    [--stats] [--diagnostics FILE] [--script FILE] [--actions-log FILE] [--text-layout FILE]\n"
          "  --png-on-change writes a frame (every K ticks) only when its picture differs from the last one\n"
          "  written.\n"
          "  --dt takes a decimal or a fraction A/B. --script plays a timeline of host actions, one per\n"
          "  line, \"TICK ACTION ARGS\", run before that tick (0: before the first):\n"
          "    input KIND CODE ACTION X Y VALUE ID | touch down|move|up|cancel X Y [ID] | click X Y\n"
          "    key HID down|up | command CODE VALUE | lifecycle EVENT | frame-rate FPS SCALE | text UTF8...\n"
          "    reset-input | translation-mode ENABLED MODE TOKEN | submit-translation FILE\n"
          "    copy-translation FILE | take-request FILE | save-system | stop | diagnostics FILE\n"
          "    setting KEY [VALUE...] | text-layout FILE\n"
          "  --actions-log writes one JSON line per action with the slot's result.\n"
          "  --text-layout appends one JSON line {tick, generation, result, layout} whenever the\n"
          "  text-layout export's generation moves.\n");
  return 2;
}

/* Without --log the file is NULL and the text is dropped. A NULL tag or text becomes an empty
   column, which keeps the tab-separated layout. */
static void on_log(void* user, int32_t level, const char* tag, const char* text) {
  run_state* s = user;
  if (s->log) fprintf(s->log, "%d\t%s\t%s\n", level, tag ? tag : "", text ? text : "");
}

static void on_message(void* user, const char* name, const char* body) {
  run_state* s = user;
  if (!s->messages) return;
  fprintf(s->messages, "{\"tick\":%ld,\"name\":\"", s->tick);
  for (const char* c = name ? name : ""; *c; ++c) {
    if (*c == '"' || *c == '\\') fputc('\\', s->messages);
    fputc(*c, s->messages);
  }
  /* The body goes in verbatim as a JSON value, so it has to be JSON already. NULL or an empty body
     becomes null, without which the line would not parse. */
  fprintf(s->messages, "\",\"body\":%s}\n", body && *body ? body : "null");
}

/* Here n counts int16_t values, not frames. The lock spans the growth as well as the copy, because
   realloc may move the buffer. If growing fails, this block is dropped and the earlier samples
   stay. */
static void append_samples(run_state* s, const int16_t* data, size_t n) {
  pthread_mutex_lock(&s->audio_lock);
  if (s->sample_count + n > s->sample_cap) {
    /* Capacity starts at 65536 values and doubles: after six full blocks of 9600 the count is
       57600, and the seventh needs 67200, so it grows to 131072. */
    size_t cap = s->sample_cap ? s->sample_cap : 65536;
    while (cap < s->sample_count + n) cap *= 2;
    int16_t* grown = realloc(s->samples, cap * sizeof *grown);
    if (!grown) {
      pthread_mutex_unlock(&s->audio_lock);
      return;
    }
    s->samples = grown;
    s->sample_cap = cap;
  }
  memcpy(s->samples + s->sample_count, data, n * sizeof *data);
  s->sample_count += n;
  pthread_mutex_unlock(&s->audio_lock);
}

/* Takes a count of stereo frames and splits it to fit the stack block: 10000 frames become pulls
   of 4800, 4800 and 400. Zero or a negative count does nothing. */
static void pull(run_state* s, int32_t frames) {
  int16_t block[2 * 4800];
  while (frames > 0) {
    const int32_t n = frames > 4800 ? 4800 : frames;
    g_slots.pull_audio(s->handle, block, NULL, n);
    append_samples(s, block, (size_t)n * 2);
    frames -= n;
  }
}

/* Runs until host_run sets audio_done. The loop has no wait of its own and takes no account of the
   tick, so the amount collected depends on how long the pulls take, not on --dt. */
static void* audio_main(void* arg) {
  run_state* s = arg;
  const int32_t block = 480; /* 10 ms at 48 kHz; the rate only changes the pacing */
  while (!s->audio_done) pull(s, block);
  return NULL;
}

/* Low byte first whatever the machine's byte order: 48000 is 0xBB80 and goes out in four bytes as
   80 BB 00 00. */
static void put_le(FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) fputc((int)((v >> (8 * i)) & 0xFF), f);
}

/* Writes a 44-byte header and then the samples, where count is in int16_t values. One second at
   48000 Hz is 96000 values, so the data size is 192000 and the RIFF size 192036. A count of zero
   gives a header with an empty data chunk. */
static int write_wav(const char* path, const int16_t* samples, size_t count, int rate) {
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  const uint32_t data = (uint32_t)(count * 2);
  fwrite("RIFF", 1, 4, f);
  put_le(f, 36 + data, 4);
  fwrite("WAVEfmt ", 1, 8, f);
  put_le(f, 16, 4);
  /* The format fields in order: PCM, two channels, sample rate, bytes per second, bytes per stereo
     frame, bits per sample. They describe what pull collects, so a change of sample layout there
     has to be repeated here. */
  put_le(f, 1, 2);
  put_le(f, 2, 2);
  put_le(f, (uint32_t)rate, 4);
  put_le(f, (uint32_t)rate * 4, 4);
  put_le(f, 4, 2);
  put_le(f, 16, 2);
  fwrite("data", 1, 4, f);
  put_le(f, data, 4);
  for (size_t i = 0; i < count; ++i) put_le(f, (uint16_t)samples[i], 2);
  return fclose(f);
}

/* Expects tightly packed rows of w * 4 bytes. Returns 0 only after fclose has succeeded too, since
   buffered data may fail to reach the disk as late as that. */
static int write_png(const char* path, const uint8_t* rgba, int w, int h) {
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  /* libpng reports an error by jumping back to this setjmp, so this branch is the cleanup for
     failures in the calls below as well. The NULL tests come first because png_jmpbuf needs a
     valid png. */
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  /* Frames are written every tick of a run: fast deflate with the Sub filter keeps that cheap
   * (a third of the default's time for a few percent more bytes). */
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, (png_const_bytep)(rgba + (size_t)y * (size_t)w * 4));
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  return fclose(f);
}

/* The 64-bit FNV-1a hash of the bytes. It serves both the --hash output and the comparison for
   --png-on-change, so changing it also changes the printed values. */
static uint64_t fnv1a64(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

/* A frame length in seconds: a decimal, or a fraction A/B of two decimals. */
static int parse_seconds(const char* v, double* out) {
  char* end = NULL;
  double a = strtod(v, &end);
  /* strtod leaves end at the start when it finds no number, which tells an empty or wordy value
     from a real 0. */
  if (end == v) return -1;
  if (*end == '/') {
    const char* divisor = end + 1;
    const double b = strtod(divisor, &end);
    /* Written as a negated comparison so that a NaN divisor is refused along with zero and
       negatives. "1/60" passes; "1/" and "1/0" do not. */
    if (end == divisor || !(b > 0.0)) return -1;
    a /= b;
  }
  /* Trailing characters such as the "s" in "1s" are refused, as are infinite, NaN and negative
     lengths. Zero is accepted. */
  if (*end || !isfinite(a) || a < 0.0) return -1;
  *out = a;
  return 0;
}

/* Returns -1 for an unknown option, a missing value or a bad combination, and the caller then
   prints the usage. The defaults set here are repeated in the run_usage text, so keep the two in
   step. A repeated option overwrites its earlier value. */
static int parse_args(int argc, char** argv, run_options* o) {
  memset(o, 0, sizeof *o);
  o->rate = 48000;
  o->fps = 60;
  o->max_frames = 36000;
  o->dt = 1.0 / 60.0;
  o->png_every = 1;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
/* Stores the following argument and steps over it, or leaves parse_args when there is none. The
   do/while wrapper makes it a single statement, which the else-if chain needs. The argument is
   taken as it is, even if it starts with dashes. */
#define TAKE(field, conv)   \
  do {                      \
    if (!v) return -1;      \
    o->field = conv;        \
    ++i;                    \
  } while (0)
    if (strcmp(a, "--game") == 0) TAKE(game, v);
    else if (strcmp(a, "--save") == 0) TAKE(save, v);
    else if (strcmp(a, "--cache") == 0) TAKE(cache, v);
    else if (strcmp(a, "--fonts") == 0) TAKE(fonts, v);
    else if (strcmp(a, "--options") == 0) TAKE(options, v);
    else if (strcmp(a, "--options-file") == 0) TAKE(options_file, v);
    else if (strcmp(a, "--rate") == 0) TAKE(rate, atoi(v));
    else if (strcmp(a, "--fps") == 0) TAKE(fps, atoi(v));
    else if (strcmp(a, "--text-scale") == 0) TAKE(text_scale, strtof(v, NULL));
    else if (strcmp(a, "--start-muted") == 0) o->start_muted = 1;
    else if (strcmp(a, "--no-start") == 0) o->no_start = 1;
    else if (strcmp(a, "--frames") == 0 || strcmp(a, "--max-frames") == 0) TAKE(max_frames, strtol(v, NULL, 10));
    else if (strcmp(a, "--dt") == 0) {
      if (!v || parse_seconds(v, &o->dt) != 0) return -1;
      ++i;
    }
    else if (strcmp(a, "--png-dir") == 0) TAKE(png_dir, v);
    else if (strcmp(a, "--png-every") == 0) TAKE(png_every, strtol(v, NULL, 10));
    else if (strcmp(a, "--png-on-change") == 0) o->png_on_change = 1;
    else if (strcmp(a, "--hash") == 0) o->hash = 1;
    else if (strcmp(a, "--wav") == 0) TAKE(wav, v);
    else if (strcmp(a, "--audio-thread") == 0) o->audio_thread = 1;
    else if (strcmp(a, "--messages") == 0) TAKE(messages, v);
    else if (strcmp(a, "--log") == 0) TAKE(log, v);
    else if (strcmp(a, "--stats") == 0) o->stats = 1;
    else if (strcmp(a, "--diagnostics") == 0) TAKE(diagnostics, v);
    else if (strcmp(a, "--script") == 0) TAKE(script, v);
    else if (strcmp(a, "--actions-log") == 0) TAKE(actions_log, v);
    else if (strcmp(a, "--text-layout") == 0) TAKE(text_layout, v);
    else return -1;
#undef TAKE
  }
  /* png_every must be at least 1 because the tick is taken modulo it. max_frames may be 0: the
     instance is then created, started and stopped without a tick. */
  if (!o->game || !o->save || (o->options && o->options_file) || o->png_every < 1 || o->max_frames < 0 ||
      !(o->dt >= 0.0)) {
    return -1;
  }
  return 0;
}

/* The handle is still NULL when create has failed, so the error slot is then asked without an
   instance. The 1 it returns is meant to be stored as the exit code. */
static int fail(const run_state* s, const char* what) {
  const char* text = g_slots.error(s->handle);
  fprintf(stderr, "quibrel-host: %s failed: %s\n", what, text ? text : "");
  return 1;
}

/* Slot 25's document into `path`; the slot's last result (1 when written). */
static int32_t write_diagnostics(const run_state* s, const char* path) {
  /* Starting from this value means that a failed first malloc also reads as "not written" to the
     callers, which compare with TN_PLUGIN_DATA. */
  int32_t r = TN_PLUGIN_BUFFER_TOO_SMALL;
  for (size_t cap = 4096; cap <= kMaxDocument; cap *= 2) {
    char* buf = malloc(cap);
    if (!buf) break;
    r = g_slots.diagnostics(s->handle, buf, cap);
    if (r == TN_PLUGIN_DATA) {
      FILE* f = fopen(path, "w");
      const int wrote = f && fprintf(f, "%s\n", buf) >= 0;
      /* fclose runs even after a failed print, so the stream is released, and the test on f keeps
         it from being called with NULL. */
      if (!f || fclose(f) != 0 || !wrote) r = TN_PLUGIN_ERROR;
    }
    free(buf);
    if (r != TN_PLUGIN_BUFFER_TOO_SMALL) break;
  }
  return r;
}

/* One line of --actions-log; `result` NULL for the slots that return nothing. */
static void log_action(const run_state* s, const host_action* a, const int32_t* result) {
  FILE* f = s->actions_log;
  if (!f) return;
  fprintf(f, "{\"tick\":%ld,\"action\":\"%s\",\"result\":", s->tick, a->name);
  /* null marks a slot without a return value, as distinct from one that returned 0. */
  if (!result) {
    fputs("null", f);
  } else {
    fprintf(f, "%d", *result);
    /* The error text is fetched right after the action, before a later slot call can replace it. */
    if (*result == TN_PLUGIN_ERROR) {
      const char* text = g_slots.error(s->handle);
      fputs(",\"error\":", f);
      host_write_json_string(f, text ? text : "", text ? strlen(text) : 0);
    }
  }
  fputs("}\n", f);
}

/* Slot 21's text into `path`, the buffer doubled on -2 up to 16 MiB. */
static int32_t copy_translation(const run_state* s, const char* path) {
  int32_t r = TN_PLUGIN_BUFFER_TOO_SMALL;
  for (size_t cap = 4096; cap <= kMaxDocument; cap *= 2) {
    /* The slot is told cap while the buffer has one more zeroed byte, so the text has a terminator
       even if it fills cap completely. */
    char* buf = calloc(cap + 1, 1);
    if (!buf) break;
    r = g_slots.copy_translation_text(s->handle, buf, cap);
    /* Success is TN_PLUGIN_OK here, unlike slot 25 where it is TN_PLUGIN_DATA. A file that cannot
       be written gives a message but leaves the returned slot result as it was. */
    if (r == TN_PLUGIN_OK) {
      FILE* f = fopen(path, "wb");
      const size_t len = strnlen(buf, cap);
      const int wrote = f && fwrite(buf, 1, len, f) == len;
      if (!f || fclose(f) != 0 || !wrote) fprintf(stderr, "quibrel-host: cannot write %s\n", path);
    }
    free(buf);
    if (r != TN_PLUGIN_BUFFER_TOO_SMALL) break;
  }
  return r;
}

/* Slot 23's record appended to `path` as one JSON line, both buffers doubled on -2 up to 16 MiB. */
static int32_t take_request(const run_state* s, const char* path) {
  int32_t r = TN_PLUGIN_ERROR;
  for (size_t cap = 4096; cap <= kMaxDocument; cap *= 2) {
    char* first = calloc(cap + 1, 1);
    char* second = calloc(cap + 1, 1);
    uint64_t id = 0;
    if (!first || !second) {
      free(first);
      free(second);
      break;
    }
    r = g_slots.take_translation_request(s->handle, &id, first, cap, second, cap);
    /* The attempt at the size limit counts as last too, so a request that does not fit even there
       still leaves a line with its result. At 16 MiB, cap * 2 is 32 MiB and ends the loop. */
    const int last = r != TN_PLUGIN_BUFFER_TOO_SMALL || cap * 2 > kMaxDocument;
    if (last) {
      /* Append mode lets several take-request actions collect in one file. */
      FILE* f = fopen(path, "a");
      if (f) {
        fprintf(f, "{\"result\":%d,\"id\":%llu,\"first\":", r, (unsigned long long)id);
        host_write_json_string(f, first, strnlen(first, cap));
        fputs(",\"second\":", f);
        host_write_json_string(f, second, strnlen(second, cap));
        fputs("}\n", f);
      }
      if (!f || fclose(f) != 0) fprintf(stderr, "quibrel-host: cannot write %s\n", path);
    }
    free(first);
    free(second);
    if (last) break;
  }
  return r;
}

static void send_event(const run_state* s, const tn_input_event* e) { g_slots.input_event(s->handle, e); }

/* Plays one script action and logs it. result starts out pointing at r; cases whose slot returns
   nothing set it to NULL, so a new case of that sort must do the same or it is logged as 0.
   a->text is an output path for the copying and dumping actions, but is passed to the slot itself
   for text, submit-translation and setting. */
static void run_action(const run_state* s, const host_action* a) {
  int32_t r = 0;
  const int32_t* result = &r;
  switch (a->kind) {
    case HOST_ACTION_INPUT:
      send_event(s, &a->event);
      result = NULL;
      break;
    case HOST_ACTION_CLICK: {
      /* The second event is a copy with its action cleared, so the script's own event stays as
         loaded. Both are sent before the same tick. */
      tn_input_event release = a->event;
      release.action = 0;
      send_event(s, &a->event);
      send_event(s, &release);
      result = NULL;
      break;
    }
    case HOST_ACTION_COMMAND: r = g_slots.command(s->handle, a->a, a->b); break;
    case HOST_ACTION_LIFECYCLE:
      g_slots.lifecycle(s->handle, (uint32_t)a->a);
      result = NULL;
      break;
    case HOST_ACTION_FRAME_RATE: r = g_slots.set_frame_rate(s->handle, NULL, NULL, a->a, a->scale); break;
    case HOST_ACTION_TEXT:
      g_slots.text_input(s->handle, a->text);
      result = NULL;
      break;
    case HOST_ACTION_RESET_INPUT:
      g_slots.reset_input(s->handle);
      result = NULL;
      break;
    case HOST_ACTION_TRANSLATION_MODE:
      r = g_slots.set_translation_mode(s->handle, a->a, a->b, (uintptr_t)a->token);
      break;
    case HOST_ACTION_SUBMIT_TRANSLATION: r = g_slots.submit_translation(s->handle, a->text); break;
    case HOST_ACTION_COPY_TRANSLATION: r = copy_translation(s, a->text); break;
    case HOST_ACTION_TAKE_REQUEST: r = take_request(s, a->text); break;
    case HOST_ACTION_SAVE_SYSTEM: r = g_slots.save_system(s->handle); break;
    case HOST_ACTION_STOP:
      g_slots.stop(s->handle);
      result = NULL;
      break;
    case HOST_ACTION_DIAGNOSTICS: r = write_diagnostics(s, a->text); break;
    case HOST_ACTION_SETTING: r = g_slots.set_setting(s->handle, a->key, a->text); break;
    case HOST_ACTION_TEXT_LAYOUT:
      r = host_text_layout_write(&s->layout, s->handle, a->text);
      /* The writer's own code for a file failure is turned into TN_PLUGIN_ERROR, so that the log
         line carries an error field. */
      if (r == -3) {
        fprintf(stderr, "quibrel-host: cannot write %s\n", a->text);
        r = TN_PLUGIN_ERROR;
      }
      break;
  }
  log_action(s, a, result);
}

/* Sets up the outputs, creates and starts the instance, ticks it, and then tears down in reverse.
   Failures before a handle exists go to out; a failed start goes to destroy, skipping stop.
   Returns 0, 1 for a failure while running, or 2 for bad arguments or an unusable script. */
int host_run(const host_plugin* p, int argc, char** argv) {
  run_options o;
  if (parse_args(argc, argv, &o) != 0) return run_usage();
  run_state s;
  /* The cleanup at out tests these fields for NULL, so they must be zero before the first goto. */
  memset(&s, 0, sizeof s);
  s.plugin = p;
  resolve_slots(p);
  pthread_mutex_init(&s.audio_lock, NULL);
  int rc = 0;
  host_script script;
  memset(&script, 0, sizeof script);
  /* Nothing else is open yet, so the mutex is all there is to undo on this early return. */
  if (o.script && host_script_load(o.script, &script) != 0) {
    pthread_mutex_destroy(&s.audio_lock);
    return 2;
  }
  size_t next_action = 0;
  char* options_text = o.options_file ? host_read_file(o.options_file, kMaxDocument, NULL) : NULL;
  if (o.options_file && !options_text) {
    fprintf(stderr, "quibrel-host: cannot read %s\n", o.options_file);
    rc = 1;
    goto out;
  }
  if (o.messages && !(s.messages = fopen(o.messages, "w"))) rc = 1;
  if (o.actions_log && !(s.actions_log = fopen(o.actions_log, "w"))) rc = 1;
  if (o.log && !(s.log = fopen(o.log, "w"))) rc = 1;
  /* A folder that exists already is fine. The parent has to exist, since mkdir creates one level. */
  if (o.png_dir && mkdir(o.png_dir, 0777) != 0 && errno != EEXIST) rc = 1;
  if (host_text_layout_open(&s.layout, p, o.text_layout) != 0) rc = 1;
  if (rc) {
    fprintf(stderr, "quibrel-host: cannot open an output file\n");
    goto out;
  }

  tn_launch_config config;
  memset(&config, 0, sizeof config);
  config.game_root = o.game;
  config.save_root = o.save;
  config.cache_root = o.cache;
  config.fonts_dir = o.fonts;
  /* parse_args refuses both sources together, so this picks the one given, or NULL. */
  config.options_json = options_text ? options_text : o.options;
  config.sample_rate = o.rate;
  config.fps_cap = o.fps;
  config.text_scale = o.text_scale;
  config.start_muted = o.start_muted;
  tn_host_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.user_data = &s;
  callbacks.log = on_log;
  callbacks.message = on_message;
  s.handle = g_slots.create(&config, &callbacks);
  if (!s.handle) {
    rc = fail(&s, "create");
    goto out;
  }
  if (!o.no_start && g_slots.start(s.handle) != 0) {
    rc = fail(&s, "start");
    goto destroy;
  }
  pthread_t audio;
  int audio_running = 0;
  if (o.wav && o.audio_thread) audio_running = pthread_create(&audio, NULL, audio_main, &s) == 0;

  uint8_t* pixels = NULL;
  size_t pixel_cap = 0;
  /* --png-on-change: the pixels of the last frame written; a new serial over the same picture
   * (a movie frame held for several ticks) writes nothing. */
  uint64_t last_written_hash = 0, written_serial = 0;
  int written_any = 0;
  double audio_carry = 0.0;
  for (s.tick = 0; s.tick < o.max_frames; ++s.tick) {
    /* Stops at the first action meant for a later tick, so it relies on the list being ordered by
       tick. Actions beyond the end of the run are not played. */
    for (; next_action < script.count && script.actions[next_action].tick <= s.tick; ++next_action) {
      run_action(&s, &script.actions[next_action]);
    }
    const int32_t r = g_slots.tick(s.handle, o.dt);
    if (r < 0) {
      rc = fail(&s, "tick");
      break;
    }
    if (o.wav && !o.audio_thread) {
      /* Carries the fraction of a frame over to the next tick so that sound and ticks do not drift
         apart. At 44100 Hz and --dt 1/64 a tick is worth 689.0625 frames: 689 are pulled, and
         every sixteenth tick pulls 690. */
      audio_carry += (double)o.rate * o.dt;
      const double whole = floor(audio_carry);
      audio_carry -= whole;
      if (whole > 0) pull(&s, (int32_t)whole);
    }
    tn_frame_info fi;
    const int have_frame = g_slots.frame_info(s.handle, &fi) == 1;
    /* Every K ticks; with --png-on-change only when the picture differs from the last one written. */
    int want_png = o.png_dir && have_frame && s.tick % o.png_every == 0 &&
                   (!o.png_on_change || !written_any || fi.serial != written_serial);
    /* Copying and hashing pixels is skipped on ticks where neither a picture nor a hash is wanted. */
    if (have_frame && (want_png || o.hash)) {
      int32_t w = 0, h = 0;
      /* The call without a buffer fetches the current size; the second one copies the pixels. */
      g_slots.copy_frame(s.handle, NULL, 0, &w, &h);
      const size_t need = (size_t)w * (size_t)h * 4;
      /* The buffer grows but does not shrink. If realloc fails, pixels still holds the old block,
         which is freed after the loop. */
      if (need > pixel_cap) {
        uint8_t* grown = realloc(pixels, need);
        if (!grown) {
          rc = 1;
          break;
        }
        pixels = grown;
        pixel_cap = need;
      }
      if (g_slots.copy_frame(s.handle, pixels, pixel_cap, &w, &h) == 1) {
        /* Hashes need bytes rather than pixel_cap, because the tail may hold leftovers of a larger
           earlier frame. */
        const uint64_t hash = (o.hash || o.png_on_change) ? fnv1a64(pixels, need) : 0;
        if (o.hash) printf("%ld %llu %016llx\n", s.tick, (unsigned long long)fi.serial, (unsigned long long)hash);
        if (want_png && o.png_on_change) {
          if (written_any && hash == last_written_hash) want_png = 0;
          last_written_hash = hash;
          /* Updated even when the picture was the same. If serial 6 repeats the picture of serial
             5, later ticks still showing 6 fail the want_png test and, without --hash, skip the
             copy. */
          written_serial = fi.serial;
          written_any = 1;
        }
        if (want_png) {
          char path[4096];
          /* The name carries the tick, so the numbers have gaps when ticks are skipped. */
          snprintf(path, sizeof path, "%s/frame_%06ld.png", o.png_dir, s.tick);
          if (write_png(path, pixels, w, h) != 0) {
            fprintf(stderr, "quibrel-host: cannot write %s\n", path);
            rc = 1;
            break;
          }
        }
      }
    }
    if (host_text_layout_record(&s.layout, s.handle, s.tick) != 0) {
      fprintf(stderr, "quibrel-host: cannot write %s\n", o.text_layout);
      rc = 1;
      break;
    }
    /* Zero from the tick slot ends the run, but it is tested last so that the final tick's frame
       and layout are still recorded. The increment counts that tick: ending in tick 9 leaves 10,
       as the loop's own exit would. */
    if (r == 0) {
      ++s.tick;
      break;
    }
  }
  free(pixels);
  /* The thread calls into the instance and appends to the samples, so it must be joined before
     stop and destroy and before the WAV is written. */
  if (audio_running) {
    s.audio_done = 1;
    pthread_join(audio, NULL);
  }
  if (o.stats) {
    tn_plugin_stats st;
    memset(&st, 0, sizeof st);
    /* Filled in before the call so that the slot can see how large the caller's struct is. */
    st.size = sizeof st;
    g_slots.stats(s.handle, &st);
    printf("stats: size=%u started=%u paused=%u frame_state=%u width=%u height=%u auto=%u skip=%u "
           "frames_drawn=%llu frames_counted=%llu total_ns=%llu max_frame_ns=%llu ticks=%ld\n",
           st.size, st.started, st.paused, st.frame_state, st.width, st.height, st.auto_mode, st.skip_mode,
           (unsigned long long)st.frames_drawn, (unsigned long long)st.frames_counted,
           (unsigned long long)st.total_ns, (unsigned long long)st.max_frame_ns, s.tick);
  }
  /* Needs the live handle, so it comes before stop and destroy. It also runs after a failed tick. */
  if (o.diagnostics && write_diagnostics(&s, o.diagnostics) != TN_PLUGIN_DATA) {
    fprintf(stderr, "quibrel-host: no diagnostics document\n");
    if (rc == 0) rc = 1;
  }
  g_slots.stop(s.handle);
destroy:
  g_slots.destroy(s.handle);
  /* The samples belong to s, not to the instance, so they outlive destroy. A run that failed
     writes no WAV. */
  if (o.wav && rc == 0 && write_wav(o.wav, s.samples, s.sample_count, o.rate) != 0) {
    fprintf(stderr, "quibrel-host: cannot write %s\n", o.wav);
    rc = 1;
  }
out:
  /* The close comes first in the condition so that it happens whatever rc is; the message is for
     runs that had not failed yet. */
  if (host_text_layout_close(&s.layout) != 0 && rc == 0) {
    fprintf(stderr, "quibrel-host: cannot write %s\n", o.text_layout);
    rc = 1;
  }
  if (s.messages) fclose(s.messages);
  if (s.log) fclose(s.log);
  if (s.actions_log && fclose(s.actions_log) != 0 && rc == 0) rc = 1;
  host_script_free(&script);
  free(s.samples);
  free(options_text);
  pthread_mutex_destroy(&s.audio_lock);
  return rc;
}
