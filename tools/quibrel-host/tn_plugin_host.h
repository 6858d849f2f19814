/* The host's view of the quibrel plug-in: the records and slot prototypes as a host written in
 * C declares them. Kept apart from the library's own declarations on purpose, so the loader
 * tests catch any disagreement between the two. 64-bit, little-endian. */
#ifndef TN_PLUGIN_HOST_H
#define TN_PLUGIN_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TN_PLUGIN_ENTRY "tn_android_engine_plugin_v1"
#define TN_TEXT_LAYOUT_ENTRY "tn_android_copy_text_layout_v1"
#define TN_PLUGIN_VERSION 2
#define TN_PLUGIN_SLOTS 31

#define TN_PLUGIN_OK 0
#define TN_PLUGIN_DATA 1
#define TN_PLUGIN_ERROR (-1)
#define TN_PLUGIN_BUFFER_TOO_SMALL (-2)

typedef struct tn_plugin_handle tn_plugin_handle; /* opaque */

typedef struct tn_host_callbacks {        /* 48 bytes */
  void* user_data;                        /* 0 */
  void (*log)(void* user, int32_t level, const char* tag, const char* text); /* 8 */
  void (*message)(void* user, const char* name, const char* json);           /* 16 */
  void* unused[3];                        /* 24 */
} tn_host_callbacks;

typedef struct tn_launch_config {         /* 96 bytes */
  void* unused0;                          /* 0 */
  const char* game_root;                  /* 8 */
  const char* save_root;                  /* 16 */
  const char* cache_root;                 /* 24 */
  const char* fonts_dir;                  /* 32 */
  void* unused1[3];                       /* 40 */
  const char* options_json;               /* 64 */
  int32_t sample_rate;                    /* 72 */
  int32_t unused2[2];                     /* 76 */
  int32_t fps_cap;                        /* 84 */
  float text_scale;                       /* 88 */
  int32_t start_muted;                    /* 92 */
} tn_launch_config;

typedef struct tn_frame_info {            /* 48 bytes */
  const uint8_t* pixels;                  /* 0 */
  uint32_t width, height, stride, format; /* 8, 12, 16, 20 */
  uint64_t serial;                        /* 24 */
  uint64_t reserved[2];                   /* 32 */
} tn_frame_info;

typedef struct tn_plugin_stats {          /* 40 or 72 bytes */
  uint32_t size, started, paused, frame_state, width, height, auto_mode, skip_mode; /* 0..28 */
  uint64_t frames_drawn;                  /* 32 */
  uint64_t frames_counted, total_ns, max_frame_ns, stats_present; /* 40..64 */
} tn_plugin_stats;

typedef struct tn_input_event {           /* 32 bytes */
  uint32_t kind, code, action;            /* 0, 4, 8 */
  float x, y, value;                      /* 12, 16, 20 */
  uint64_t pointer_id;                    /* 24 */
} tn_input_event;

typedef struct tn_plugin_descriptor {     /* 280 bytes */
  uint64_t version;                       /* 0 */
  const char* name;                       /* 8 */
  const char* description;                /* 16 */
  uint32_t flags0, flags1;                /* 24, 28 */
  void* slots[TN_PLUGIN_SLOTS];           /* 32 */
} tn_plugin_descriptor;

typedef const tn_plugin_descriptor* (*tn_plugin_entry_fn)(void);
typedef int32_t (*tn_copy_text_layout_fn)(tn_plugin_handle*, uint64_t* generation, char* out, size_t cap);

/* Slot prototypes by slot number.
 *
 * Host contracts:
 * - slot 14 writes the engine's input state without the engine's lock: never call it while a
 *   slot 4 tick runs on another thread (deliver events between ticks, on the tick's thread);
 * - the token of slot 20 is opaque: the plug-in compares it with the last one (a different token
 *   drops the cached translations) and never logs it; hosts should not either. */
typedef int32_t (*tn_slot0_probe)(const char* root, void* unused, char* out, size_t cap);
typedef int32_t (*tn_slot1_describe_save)(const void* in, size_t len, void* unused, char* out, size_t cap);
typedef tn_plugin_handle* (*tn_slot2_create)(const tn_launch_config*, const tn_host_callbacks*);
typedef int32_t (*tn_slot3_start)(tn_plugin_handle*);
typedef int32_t (*tn_slot4_tick)(tn_plugin_handle*, double elapsed);
typedef void (*tn_slot5_lifecycle)(tn_plugin_handle*, uint32_t event);
typedef int32_t (*tn_slot6_save_system)(tn_plugin_handle*);
typedef void (*tn_slot7_stop)(tn_plugin_handle*);
typedef void (*tn_slot8_destroy)(tn_plugin_handle*);
typedef int32_t (*tn_slot9_frame_info)(tn_plugin_handle*, tn_frame_info*);
typedef void (*tn_slot13_pull_audio)(tn_plugin_handle*, int16_t* out, void* unused, int32_t frames);
typedef void (*tn_slot14_input_event)(tn_plugin_handle*, const tn_input_event*);
typedef void (*tn_slot15_text_input)(tn_plugin_handle*, const char* text);
typedef void (*tn_slot16_reset_input)(tn_plugin_handle*);
typedef int32_t (*tn_slot17_command)(tn_plugin_handle*, int32_t code, int32_t value);
typedef int32_t (*tn_slot18_set_frame_rate)(tn_plugin_handle*, void* unused1, void* unused2, int32_t fps, float scale);
typedef int32_t (*tn_slot20_set_translation_mode)(tn_plugin_handle*, int32_t enabled, int32_t mode, uintptr_t token);
typedef int32_t (*tn_slot21_copy_translation_text)(tn_plugin_handle*, char* out, size_t cap);
typedef int32_t (*tn_slot22_submit_translation)(tn_plugin_handle*, const char* json);
typedef int32_t (*tn_slot23_take_translation_request)(tn_plugin_handle*, uint64_t* id, char* out1, size_t cap1,
                                                      char* out2, size_t cap2);
typedef void (*tn_slot24_stats)(tn_plugin_handle*, tn_plugin_stats*);
typedef int32_t (*tn_slot25_diagnostics)(tn_plugin_handle*, char* out, size_t cap);
typedef int32_t (*tn_slot26_copy_frame)(tn_plugin_handle*, uint8_t* out, size_t cap, int32_t* w, int32_t* h);
typedef const char* (*tn_slot27_error)(tn_plugin_handle*);
typedef int32_t (*tn_slot28_set_setting)(tn_plugin_handle*, const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif
