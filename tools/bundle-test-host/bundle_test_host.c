/* A host application for tests, in plain C: it loads a bundle with dlopen and calls it
 * through hand-written interface tables, so the bundle's binary interface is checked apart
 * from its C++ header.
 *
 * One command per line on stdin, one JSON line on stdout for each; every call the bundle makes
 * into the host (a log record) is printed as a JSON line when it happens.
 *
 *   load PATH                       dlopen(RTLD_NOW | RTLD_LOCAL) and find the entry points
 *   entry null|handle               bundleEntry(NULL or the dlopen handle)
 *   exit                            bundleExit()
 *   create [name=N] [version=V] [level=L] [multiple=0|1] [context=normal|null|refuse|fresh]
 *          [info=normal|null]      CreateZelkClientService; values are percent-decoded
 *   query OBJ own|base|context|nullout
 *   addref OBJ | release OBJ | openTAM OBJ | terminate OBJ
 *   counts                          entries of /proc/self/task and /proc/self/fd, thread names
 *   quit N                          exit(N) at once, without cleaning up
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t output_lock = PTHREAD_MUTEX_INITIALIZER;

static const uint8_t base_id[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
static const uint8_t host_context_id[16] = {0x45, 0xB0, 0xA3, 0x8A, 0xBF, 0x5D, 0x4F, 0xDA,
                                            0x96, 0x1F, 0x3E, 0x97, 0x46, 0x65, 0xB8, 0xED};
static const uint8_t zelk_client_service_id[16] = {0x11, 0x20, 0x75, 0x45, 0xA6, 0x77, 0x47, 0x64,
                                                   0x86, 0x92, 0x56, 0x82, 0xAA, 0x5A, 0x87, 0xC6};

/* ---- output ---- */

static void put_json_string(FILE* out, const char* text)
{
    if (!text) {
        fputs("null", out);
        return;
    }
    fputc('"', out);
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p == '"' || *p == '\\')
            fprintf(out, "\\%c", *p);
        else if (*p < 0x20 || *p == 0x7f)
            fprintf(out, "\\u%04x", *p);
        else
            fputc(*p, out);
    }
    fputc('"', out);
}

/* ---- host objects ---- */

struct host_context;
struct host_context_table {
    int32_t (*query_interface)(struct host_context* self, const uint8_t* id, void** out);
    uint32_t (*add_ref)(struct host_context* self);
    uint32_t (*release)(struct host_context* self);
    void (*log)(struct host_context* self, int64_t time, const char* source_file, int32_t line, const char* function,
                int32_t level, const char* text);
};
struct host_context {
    const struct host_context_table* table;
    int index; /* which context object received a call */
    int refuse; /* answers no IHostContext */
    int fresh; /* each query hands out a new context object */
    int references;
};

static int next_context_index = 1;

static struct host_context* new_context(int refuse, int fresh);

static int32_t context_query_interface(struct host_context* self, const uint8_t* id, void** out)
{
    if (!out)
        return 2;
    if (self->refuse || (memcmp(id, host_context_id, 16) != 0 && memcmp(id, base_id, 16) != 0)) {
        *out = NULL;
        return -1;
    }
    /* A fresh context object lives until the process ends: the bundle keeps no reference. */
    struct host_context* answer = self->fresh ? new_context(0, 1) : self;
    answer->references++;
    *out = answer;
    return 0;
}

static uint32_t context_add_ref(struct host_context* self) { return (uint32_t)++self->references; }

static uint32_t context_release(struct host_context* self) { return (uint32_t)--self->references; }

static void context_log(struct host_context* self, int64_t time, const char* source_file, int32_t line,
                        const char* function, int32_t level, const char* text)
{
    pthread_mutex_lock(&output_lock);
    fprintf(stdout, "{\"event\":\"log\",\"context\":%d,\"tid\":%d,\"time\":%lld,\"level\":%d,\"line\":%d,\"file\":",
            self->index, (int)gettid(), (long long)time, level, line);
    put_json_string(stdout, source_file);
    fputs(",\"function\":", stdout);
    put_json_string(stdout, function);
    fputs(",\"text\":", stdout);
    put_json_string(stdout, text);
    fputs("}\n", stdout);
    fflush(stdout);
    pthread_mutex_unlock(&output_lock);
}

static const struct host_context_table context_table = {context_query_interface, context_add_ref, context_release,
                                                        context_log};

static struct host_context* new_context(int refuse, int fresh)
{
    struct host_context* context = calloc(1, sizeof *context);
    if (!context)
        abort();
    context->table = &context_table;
    context->index = next_context_index++;
    context->refuse = refuse;
    context->fresh = fresh;
    return context;
}

struct client_info;
struct client_info_table {
    int32_t (*query_interface)(struct client_info* self, const uint8_t* id, void** out);
    uint32_t (*add_ref)(struct client_info* self);
    uint32_t (*release)(struct client_info* self);
    const char* (*get_application_name)(struct client_info* self);
    const char* (*get_application_version)(struct client_info* self);
    int32_t (*get_minimum_zelk_version)(struct client_info* self);
    bool (*allows_multiple_instances)(struct client_info* self);
};
struct client_info {
    const struct client_info_table* table;
    char name[256];
    char version[256];
    int32_t level;
    bool multiple;
};

static int32_t info_query_interface(struct client_info* self, const uint8_t* id, void** out)
{
    if (!out)
        return 2;
    if (memcmp(id, base_id, 16) != 0) {
        *out = NULL;
        return -1;
    }
    *out = self;
    return 0;
}
static uint32_t info_add_ref(struct client_info* self)
{
    (void)self;
    return 1;
}
static uint32_t info_release(struct client_info* self)
{
    (void)self;
    return 1;
}
static const char* info_name(struct client_info* self) { return self->name; }
static const char* info_version(struct client_info* self) { return self->version; }
static int32_t info_level(struct client_info* self) { return self->level; }
static bool info_multiple(struct client_info* self) { return self->multiple; }

static const struct client_info_table info_table = {info_query_interface, info_add_ref, info_release, info_name,
                                                    info_version,         info_level,   info_multiple};

/* ---- the bundle's objects ---- */

struct client_service;
struct client_service_table {
    int32_t (*query_interface)(struct client_service* self, const uint8_t* id, void** out);
    uint32_t (*add_ref)(struct client_service* self);
    uint32_t (*release)(struct client_service* self);
    int32_t (*open_tam)(struct client_service* self);
    int32_t (*terminate)(struct client_service* self);
};
struct client_service {
    const struct client_service_table* table;
};

typedef bool (*bundle_entry_fn)(void*);
typedef bool (*bundle_exit_fn)(void);
typedef struct client_service* (*create_fn)(void* host_context, struct client_info* info);

static void* bundle_handle;
static bundle_entry_fn bundle_entry;
static bundle_exit_fn bundle_exit;
static create_fn create_service;

#define MAX_OBJECTS 256
static struct client_service* objects[MAX_OBJECTS];
static struct client_info* infos[MAX_OBJECTS];
static int object_count;

/* ---- commands ---- */

static void answer(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void answer(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    pthread_mutex_lock(&output_lock);
    vfprintf(stdout, format, arguments);
    fputc('\n', stdout);
    fflush(stdout);
    pthread_mutex_unlock(&output_lock);
    va_end(arguments);
}

static void percent_decode(char* text)
{
    char* out = text;
    for (char* in = text; *in; ++in) {
        if (in[0] == '%' && in[1] && in[2]) {
            char hex[3] = {in[1], in[2], 0};
            *out++ = (char)strtol(hex, NULL, 16);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

static int count_entries(const char* folder)
{
    DIR* dir = opendir(folder);
    if (!dir)
        return -1;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            ++count;
    }
    closedir(dir);
    return count;
}

/* The names of this process's threads, as a JSON array (for a report of what stayed). */
static void put_thread_names(FILE* out)
{
    fputc('[', out);
    DIR* dir = opendir("/proc/self/task");
    struct dirent* entry;
    int first = 1;
    while (dir && (entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        char path[300], name[64] = "";
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        FILE* comm = fopen(path, "r");
        if (comm) {
            if (fgets(name, sizeof name, comm))
                name[strcspn(name, "\n")] = 0;
            fclose(comm);
        }
        if (!first)
            fputc(',', out);
        first = 0;
        put_json_string(out, name);
    }
    if (dir)
        closedir(dir);
    fputc(']', out);
}

static struct client_service* object_at(const char* text)
{
    int index = text ? atoi(text) : 0;
    if (index < 1 || index > object_count)
        return NULL;
    return objects[index - 1];
}

static void command_create(char* arguments)
{
    struct client_info* info = calloc(1, sizeof *info);
    if (!info)
        abort();
    info->table = &info_table;
    strcpy(info->name, "Host");
    strcpy(info->version, "1.2");
    info->level = 7;
    const char* context_kind = "normal";
    int null_info = 0;
    for (char* token = strtok(arguments, " "); token; token = strtok(NULL, " ")) {
        char* value = strchr(token, '=');
        if (!value)
            continue;
        *value++ = 0;
        percent_decode(value);
        if (strcmp(token, "name") == 0)
            snprintf(info->name, sizeof info->name, "%s", value);
        else if (strcmp(token, "version") == 0)
            snprintf(info->version, sizeof info->version, "%s", value);
        else if (strcmp(token, "level") == 0)
            info->level = atoi(value);
        else if (strcmp(token, "multiple") == 0)
            info->multiple = atoi(value) != 0;
        else if (strcmp(token, "context") == 0)
            context_kind = value;
        else if (strcmp(token, "info") == 0)
            null_info = strcmp(value, "null") == 0;
    }
    static struct host_context* normal_context;
    struct host_context* context = NULL;
    if (strcmp(context_kind, "normal") == 0) {
        if (!normal_context)
            normal_context = new_context(0, 0);
        context = normal_context;
    } else if (strcmp(context_kind, "refuse") == 0) {
        context = new_context(1, 0);
    } else if (strcmp(context_kind, "fresh") == 0) {
        context = new_context(0, 1);
    }
    if (!create_service) {
        answer("{\"ok\":false,\"error\":\"no bundle loaded\"}");
        return;
    }
    struct client_service* service = create_service(context, null_info ? NULL : info);
    if (!service || object_count == MAX_OBJECTS) {
        answer("{\"ok\":true,\"object\":null,\"tid\":%d}", (int)gettid());
        return;
    }
    objects[object_count] = service;
    infos[object_count] = info;
    ++object_count;
    answer("{\"ok\":true,\"object\":%d,\"context\":%d,\"tid\":%d}", object_count, context ? context->index : 0,
           (int)gettid());
}

static void command_query(const char* object_text, const char* which)
{
    struct client_service* service = object_at(object_text);
    if (!service || !which) {
        answer("{\"ok\":false,\"error\":\"no such object\"}");
        return;
    }
    const uint8_t* id = zelk_client_service_id;
    if (strcmp(which, "base") == 0)
        id = base_id;
    else if (strcmp(which, "context") == 0)
        id = host_context_id;
    void* out = (void*)0x1;
    int32_t result = service->table->query_interface(service, id, strcmp(which, "nullout") == 0 ? NULL : &out);
    /* The count now: one more reference taken and dropped again. */
    service->table->add_ref(service);
    uint32_t count = service->table->release(service);
    answer("{\"ok\":true,\"result\":%d,\"same\":%s,\"null\":%s,\"count\":%u}", result,
           out == (void*)service ? "true" : "false", out == NULL ? "true" : "false", count);
}

static void command_load(const char* path)
{
    bundle_handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
    if (!bundle_handle) {
        pthread_mutex_lock(&output_lock);
        fputs("{\"ok\":false,\"error\":", stdout);
        put_json_string(stdout, dlerror());
        fputs("}\n", stdout);
        fflush(stdout);
        pthread_mutex_unlock(&output_lock);
        return;
    }
    bundle_entry = (bundle_entry_fn)dlsym(bundle_handle, "bundleEntry");
    bundle_exit = (bundle_exit_fn)dlsym(bundle_handle, "bundleExit");
    create_service = (create_fn)dlsym(bundle_handle, "CreateZelkClientService");
    answer("{\"ok\":%s}", bundle_entry && bundle_exit && create_service ? "true" : "false");
}

int main(void)
{
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        char* rest = NULL;
        char* command = strtok_r(line, " ", &rest);
        if (!command)
            continue;
        if (strcmp(command, "load") == 0) {
            command_load(strtok_r(NULL, " ", &rest));
        } else if (strcmp(command, "entry") == 0) {
            const char* which = strtok_r(NULL, " ", &rest);
            bool result = bundle_entry(which && strcmp(which, "handle") == 0 ? bundle_handle : NULL);
            answer("{\"ok\":true,\"result\":%s}", result ? "true" : "false");
        } else if (strcmp(command, "exit") == 0) {
            answer("{\"ok\":true,\"result\":%s}", bundle_exit() ? "true" : "false");
        } else if (strcmp(command, "create") == 0) {
            command_create(rest ? rest : (char*)"");
        } else if (strcmp(command, "query") == 0) {
            const char* object_text = strtok_r(NULL, " ", &rest);
            command_query(object_text, strtok_r(NULL, " ", &rest));
        } else if (strcmp(command, "addref") == 0 || strcmp(command, "release") == 0 ||
                   strcmp(command, "openTAM") == 0 || strcmp(command, "terminate") == 0) {
            struct client_service* service = object_at(strtok_r(NULL, " ", &rest));
            if (!service) {
                answer("{\"ok\":false,\"error\":\"no such object\"}");
                continue;
            }
            long long result = 0;
            if (strcmp(command, "addref") == 0)
                result = service->table->add_ref(service);
            else if (strcmp(command, "release") == 0)
                result = service->table->release(service);
            else if (strcmp(command, "openTAM") == 0)
                result = service->table->open_tam(service);
            else
                result = service->table->terminate(service);
            answer("{\"ok\":true,\"result\":%lld,\"tid\":%d}", result, (int)gettid());
        } else if (strcmp(command, "counts") == 0) {
            int threads = count_entries("/proc/self/task");
            int fds = count_entries("/proc/self/fd");
            pthread_mutex_lock(&output_lock);
            fprintf(stdout, "{\"ok\":true,\"threads\":%d,\"fds\":%d,\"names\":", threads, fds);
            put_thread_names(stdout);
            fputs("}\n", stdout);
            fflush(stdout);
            pthread_mutex_unlock(&output_lock);
        } else if (strcmp(command, "quit") == 0) {
            const char* code = strtok_r(NULL, " ", &rest);
            exit(code ? atoi(code) : 0);
        } else {
            answer("{\"ok\":false,\"error\":\"unknown command\"}");
        }
    }
    return 0;
}
