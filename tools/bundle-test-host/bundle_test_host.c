/* A host application for tests, in plain C: it loads a bundle with dlopen and calls it
 * through hand-written interface tables, so the bundle's binary interface is checked apart
 * from its C++ header.
 *
 * One command per line on stdin, one JSON line on stdout for each; every call the bundle makes
 * into the host (a log record) is printed as a JSON line when it happens. A command that needs a
 * bundle (or an object) before there is one is answered {"ok":false,"error":...}.
 *
 *   load PATH                       dlopen(RTLD_NOW | RTLD_LOCAL) and find the entry points; the
 *                                   rest of the line is the path, blanks and all
 *   entry null|handle               bundleEntry(NULL or the dlopen handle)
 *   exit                            bundleExit()
 *   create [name=N] [version=V] [level=L] [multiple=0|1] [context=normal|null|refuse|fresh]
 *          [info=normal|null]      CreateZelkClientService; values are percent-decoded
 *   query OBJ own|base|context|nullout
 *   addref OBJ | release OBJ | openTAM OBJ | terminate OBJ
 *   counts                          entries of /proc/self/task and /proc/self/fd, thread names
 *                                   and what each descriptor is
 *   hold N                          opens N more descriptors, as a host holds its files and
 *                                   connections: /dev/null and connected socket pairs in turn
 *   quit N                          exit(N) at once, without cleaning up
 *
 * The runtime-service bundle, loaded beside the client service in the same process:
 *   rt_load PATH (the rest of the line) | rt_entry null|handle | rt_exit
 *   rt_create [name=N] [version=V] [multiple=0|1] [context=normal|null|refuse|nullanswer] [info=null]
 *                                   CreateTarvolineRuntimeService with the host object, whose first
 *                                   view (of six callback views) is the host context
 *   rt_query OBJ base|service|hub|midi|consent|version|ticket|session|unknown|nullout
 *   rt_hub OBJ [null] [nulltexts] [company=..] [name=..] [derivate=..] [version=..] [language=..]
 *          [license=..] [value=..]    downloadHubContent with an IHubContentRequest of the host
 *   rt_midi OBJ | rt_profile OBJ | rt_signin OBJ | rt_consent OBJ | rt_terminate OBJ | rt_release OBJ
 *   rt_version OBJ PLATFORM INSTALLED GUID | rt_ticket OBJ PURPOSE | rt_link OBJ PROVIDER
 *                                   (a text "NULL" is passed as NULL)
 *   rt_burst OBJ THREADS COUNT      THREADS host threads each make COUNT version checks
 *   rt_inside KIND terminate|release OBJ
 *                                   the next callback of KIND (hub, midi, version, ticket, profile,
 *                                   signin, link, session) terminates or releases OBJ from inside
 * The answer to a call of an object (addref, release, openTAM, terminate and the rt_ calls)
 * gives the call's own duration in microseconds, "us".
 * Every callback is printed as an "event":"callback" line with gettid() and every getter's value,
 * copied during the call.
 * A text value written "*N" (a create name or version, a request's text) stands for N letters x:
 * a text longer than a command line holds.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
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
    const char* name;
    const char* version;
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

#define MAX_OBJECTS 1024
static struct client_service* objects[MAX_OBJECTS];
/* Every client object's information, held for the host's life. Nothing reads these lists: they
 * are volatile so that the compiler keeps the stores that keep the objects reachable, which is
 * what a leak checker looks for. */
static struct client_info* volatile infos[MAX_OBJECTS];
/* Like a served host's, a refused host's information stays for the life of the process. */
static struct client_info* volatile refused_infos[MAX_OBJECTS];
static int refused_count;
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

/* The N letters x of an argument "*N", made for the caller to free; NULL for any other argument. */
static char* long_text(const char* argument)
{
    if (!argument || argument[0] != '*' || argument[1] < '0' || argument[1] > '9')
        return NULL;
    const size_t length = strtoul(argument + 1, NULL, 10);
    char* text = malloc(length + 1);
    if (!text)
        abort();
    memset(text, 'x', length);
    text[length] = 0;
    return text;
}

/* The argument, or its long text; it stays for the life of the process. */
static const char* kept_text(const char* argument)
{
    char* text = long_text(argument);
    if (!text)
        text = strdup(argument);
    if (!text)
        abort();
    return text;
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

static long long now_us(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

/* Opens count more descriptors (the open-file limit raised to its maximum first, as a host with
 * many files does), kept until the process ends; how many were opened, -1 when none could be. */
static int hold_descriptors(int count)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int held = 0;
    while (held < count) {
        if (held % 3 == 0 || count - held < 2) {
            if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0)
                break;
            ++held;
        } else {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                break;
            held += 2;
        }
    }
    return held > 0 || count == 0 ? held : -1;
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

/* The entries of a folder of /proc/self as a JSON array of texts, each written by `describe`
 * from the entry's name (for a report of what stayed). With skip_reading, the descriptor that
 * reads the folder is left out (the folder is /proc/self/fd). */
static void put_entries(FILE* out, const char* folder, int skip_reading,
                        void (*describe)(const char* name, char* text, size_t size))
{
    fputc('[', out);
    DIR* dir = opendir(folder);
    char own[16] = "";
    if (skip_reading && dir)
        snprintf(own, sizeof own, "%d", dirfd(dir));
    struct dirent* entry;
    int first = 1;
    while (dir && (entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.' || strcmp(entry->d_name, own) == 0)
            continue;
        char text[700] = "";
        describe(entry->d_name, text, sizeof text);
        if (!first)
            fputc(',', out);
        first = 0;
        put_json_string(out, text);
    }
    if (dir)
        closedir(dir);
    fputc(']', out);
}

/* A descriptor: its number and link target, and for a Unix socket the path of its peer
 * ("peer=" empty when it has none). */
static void describe_descriptor(const char* name, char* text, size_t size)
{
    char path[300], target[300] = "";
    snprintf(path, sizeof path, "/proc/self/fd/%s", name);
    ssize_t length = readlink(path, target, sizeof target - 1);
    target[length > 0 ? length : 0] = 0;
    snprintf(text, size, "%s %s", name, target);
    if (strncmp(target, "socket:", 7) == 0) {
        struct sockaddr_un peer;
        socklen_t peer_size = sizeof peer;
        memset(&peer, 0, sizeof peer);
        if (getpeername(atoi(name), (struct sockaddr*)&peer, &peer_size) == 0 && peer.sun_family == AF_UNIX)
            snprintf(text + strlen(text), size - strlen(text), " peer=%.*s",
                     (int)(peer_size > sizeof(sa_family_t) ? peer_size - sizeof(sa_family_t) : 0), peer.sun_path);
    }
}

/* A thread: its name. */
static void describe_thread(const char* name, char* text, size_t size)
{
    char path[300];
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", name);
    FILE* comm = fopen(path, "r");
    if (comm) {
        if (fgets(text, (int)size, comm))
            text[strcspn(text, "\n")] = 0;
        fclose(comm);
    }
}

static struct client_service* object_at(const char* text)
{
    int index = text ? atoi(text) : 0;
    if (index < 1 || index > object_count)
        return NULL;
    return objects[index - 1];
}

/* The host's client information from "create" arguments; the context kind and whether the
 * factory gets NULL instead. */
static struct client_info* parse_create(char* arguments, const char** context_kind, int* null_info)
{
    struct client_info* info = calloc(1, sizeof *info);
    if (!info)
        abort();
    info->table = &info_table;
    info->name = "Host";
    info->version = "1.2";
    info->level = 7;
    *context_kind = "normal";
    *null_info = 0;
    for (char* token = strtok(arguments, " "); token; token = strtok(NULL, " ")) {
        char* value = strchr(token, '=');
        if (!value)
            continue;
        *value++ = 0;
        percent_decode(value);
        if (strcmp(token, "name") == 0)
            info->name = kept_text(value);
        else if (strcmp(token, "version") == 0)
            info->version = kept_text(value);
        else if (strcmp(token, "level") == 0)
            info->level = atoi(value);
        else if (strcmp(token, "multiple") == 0)
            info->multiple = atoi(value) != 0;
        else if (strcmp(token, "context") == 0)
            *context_kind = value;
        else if (strcmp(token, "info") == 0)
            *null_info = strcmp(value, "null") == 0;
    }
    return info;
}

static void command_create(char* arguments)
{
    const char* context_kind;
    int null_info;
    struct client_info* info = parse_create(arguments, &context_kind, &null_info);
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
        if (refused_count < MAX_OBJECTS)
            refused_infos[refused_count++] = info;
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

/* The rest of a command line as one argument, without the blanks around it (installed bundles
 * lie in folders whose names hold blanks); NULL when nothing is left. */
static char* rest_of_line(char* rest)
{
    if (!rest)
        return NULL;
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    size_t length = strlen(rest);
    while (length > 0 && (rest[length - 1] == ' ' || rest[length - 1] == '\t'))
        rest[--length] = 0;
    return *rest ? rest : NULL;
}

/* dlopen as a host does; NULL, with the error printed as the answer, when that fails. */
static void* open_bundle(const char* path)
{
    if (!path) {
        answer("{\"ok\":false,\"error\":\"no path\"}");
        return NULL;
    }
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        pthread_mutex_lock(&output_lock);
        fputs("{\"ok\":false,\"error\":", stdout);
        put_json_string(stdout, dlerror());
        fputs("}\n", stdout);
        fflush(stdout);
        pthread_mutex_unlock(&output_lock);
    }
    return handle;
}

/* The answer to a call of an entry point, made only when a loaded bundle gave one. */
static void answer_entry_call(bool called, bool result, const char* missing)
{
    if (called)
        answer("{\"ok\":true,\"result\":%s}", result ? "true" : "false");
    else
        answer("{\"ok\":false,\"error\":\"%s\"}", missing);
}

static void command_load(const char* path)
{
    void* handle = open_bundle(path);
    if (!handle)
        return;
    bundle_handle = handle;
    bundle_entry = (bundle_entry_fn)dlsym(bundle_handle, "bundleEntry");
    bundle_exit = (bundle_exit_fn)dlsym(bundle_handle, "bundleExit");
    create_service = (create_fn)dlsym(bundle_handle, "CreateZelkClientService");
    answer("{\"ok\":%s}", bundle_entry && bundle_exit && create_service ? "true" : "false");
}

/* ---- the runtime-service bundle ---- */

static const uint8_t rt_ids[][16] = {
    /* 0 ITarvolineRuntimeService */ {0xA4, 0xB1, 0x8D, 0xE7, 0x12, 0x76, 0x49, 0x26, 0x8D, 0xE5, 0xC0, 0x52, 0x07,
                                      0xBF, 0x3C, 0x83},
    /* 1 IHubContentService */
    {0x97, 0x80, 0x4B, 0x35, 0x18, 0xF8, 0x4E, 0x4D, 0x9B, 0x2B, 0x14, 0x4F, 0xAA, 0x9C, 0xA1, 0x6D},
    /* 2 IMidiRemoteScriptsService */
    {0xBE, 0x31, 0x04, 0x27, 0x49, 0x1E, 0x44, 0xD8, 0x99, 0x2C, 0x5D, 0x41, 0xD3, 0x45, 0xCF, 0x2C},
    /* 3 IUsageLoggingConsentService */
    {0x72, 0xEC, 0x9D, 0xAD, 0x17, 0x7C, 0x41, 0x95, 0xBC, 0x3D, 0xCA, 0x86, 0xA1, 0x29, 0x39, 0x34},
    /* 4 IVersionCheckService */
    {0xC0, 0xBA, 0xA3, 0xF9, 0xB5, 0x59, 0x48, 0x72, 0xAE, 0x24, 0x5F, 0x53, 0x8D, 0x3A, 0x87, 0x64},
    /* 5 IAuthorizationTicketService */
    {0xE8, 0x1B, 0x2C, 0xF7, 0x53, 0xA0, 0x4D, 0x53, 0x9C, 0xE1, 0x57, 0x79, 0xC4, 0x51, 0x47, 0xA9},
    /* 6 IUserSessionService */
    {0x93, 0x52, 0x43, 0x62, 0x81, 0x8D, 0x44, 0xB9, 0xB7, 0x90, 0x75, 0x28, 0x7B, 0x0B, 0xD9, 0x5E},
};
enum { RT_SERVICE, RT_HUB, RT_MIDI, RT_CONSENT, RT_VERSION, RT_TICKET, RT_SESSION };

/* The host's six callback views, in the order of its object. */
static const uint8_t callback_ids[6][16] = {
    /* IHubContentCallback */ {0xFF, 0xE3, 0x1C, 0x4A, 0x96, 0xAB, 0x4F, 0xF5, 0xA7, 0xF0, 0xB1, 0x31, 0x10, 0x35, 0xFE,
                               0x1D},
    /* IMidiRemoteScriptsCallback */
    {0x33, 0x7E, 0x29, 0xD0, 0xB0, 0xF5, 0x45, 0xD7, 0xA2, 0x4B, 0xEB, 0xDA, 0x8C, 0xC1, 0x55, 0x9E},
    /* IVersionCheckCallback */
    {0x28, 0x08, 0x64, 0x0C, 0xAF, 0xB0, 0x46, 0xC0, 0x9C, 0x5C, 0x3B, 0x3A, 0xC0, 0xC6, 0xFD, 0xED},
    /* IAuthorizationTicketCallback */
    {0x6F, 0xD0, 0x24, 0x57, 0xC8, 0xFE, 0x48, 0xEC, 0x83, 0xA6, 0xAC, 0x2A, 0x86, 0x44, 0xA8, 0x1D},
    /* IUserSessionCallback */
    {0xF6, 0xD1, 0x86, 0xAF, 0x65, 0x9B, 0x43, 0x32, 0x8E, 0x77, 0x1A, 0xA2, 0xE3, 0xB6, 0x06, 0xF5},
    /* IUsageLoggingConsentCallback */
    {0x53, 0xE6, 0x30, 0xB0, 0x03, 0xB3, 0x47, 0x31, 0xAF, 0xD5, 0x8F, 0x83, 0xAE, 0x94, 0x40, 0x6F},
};
static const uint8_t hub_request_id[16] = {0x80, 0x2F, 0xB0, 0x22, 0x83, 0x2E, 0x47, 0x50,
                                           0x88, 0x42, 0x2D, 0x5A, 0x0D, 0x3C, 0x86, 0xBA};
static const uint8_t unknown_id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

/* Every object crossing the boundary starts with its table; entry i of the table is the i-th
 * function: 0 queryInterface, 1 addRef, 2 release, then the interface's own. */
typedef void (*any_fn)(void);
#define SLOT(object, index) ((*(any_fn* const*)(object))[index])
typedef int32_t (*qi_fn)(void*, const uint8_t*, void**);
typedef uint32_t (*ref_fn)(void*);
typedef int32_t (*call0_fn)(void*);
typedef int32_t (*call1_fn)(void*, const void*);
typedef int32_t (*call3_fn)(void*, const char*, const char*, const char*);
typedef bool (*bool_fn)(void*);
typedef const char* (*text_fn)(void*);
typedef int32_t (*int_fn)(void*);
typedef const char* (*text_at_fn)(void*, int32_t);

struct rt_host;
struct rt_view {
    const any_fn* table;
    struct rt_host* host;
};
struct rt_host {
    struct rt_view views[6];
    int refuse; /* every callback id refused */
    int null_answer; /* 0 with NULL for every callback id */
    int references;
};

static pthread_mutex_t inside_lock = PTHREAD_MUTEX_INITIALIZER;
static char inside_kind[32];
static char inside_action[32];
static int inside_object;

typedef bool (*rt_entry_fn)(void*);
typedef bool (*rt_exit_fn)(void);
typedef void* (*rt_create_fn)(void* host_context, struct client_info* info);
static void* rt_handle;
static rt_entry_fn rt_bundle_entry;
static rt_exit_fn rt_bundle_exit;
static rt_create_fn rt_create_service;
static void* rt_objects[MAX_OBJECTS];
/* Every runtime object's client information and host object, held for the host's life like the
 * client objects' information: a bundle may call into the host object until the host ends. */
static struct client_info* volatile rt_infos[MAX_OBJECTS];
static int rt_info_count;
static struct rt_host* volatile rt_hosts[MAX_OBJECTS];
static int rt_host_count;
static int rt_object_count;

static void* rt_object_at(const char* text)
{
    int index = text ? atoi(text) : 0;
    if (index < 1 || index > rt_object_count)
        return NULL;
    return rt_objects[index - 1];
}

/* The view of a runtime object for an interface, without keeping the reference. */
static void* rt_view_of(void* service, int which)
{
    void* view = NULL;
    if (((qi_fn)SLOT(service, 0))(service, rt_ids[which], &view) != 0 || !view)
        return NULL;
    ((ref_fn)SLOT(view, 2))(view);
    return view;
}

static int32_t host_query_interface(struct rt_view* self, const uint8_t* id, void** out)
{
    struct rt_host* host = self->host;
    if (!out)
        return 2;
    *out = NULL;
    if (host->refuse)
        return -1;
    for (int i = 0; i < 6; ++i) {
        if (memcmp(id, callback_ids[i], 16) == 0 || (i == 0 && memcmp(id, base_id, 16) == 0)) {
            if (host->null_answer)
                return 0;
            __atomic_add_fetch(&host->references, 1, __ATOMIC_SEQ_CST);
            *out = &host->views[i];
            return 0;
        }
    }
    return -1;
}
static uint32_t host_add_ref(struct rt_view* self)
{
    return (uint32_t)__atomic_add_fetch(&self->host->references, 1, __ATOMIC_SEQ_CST);
}
static uint32_t host_release(struct rt_view* self)
{
    return (uint32_t)__atomic_sub_fetch(&self->host->references, 1, __ATOMIC_SEQ_CST);
}

/* Runs the action asked for inside the next callback of this kind, once. */
static void inside_callback(const char* kind)
{
    pthread_mutex_lock(&inside_lock);
    int matches = inside_kind[0] && strcmp(inside_kind, kind) == 0;
    char action[32];
    snprintf(action, sizeof action, "%s", inside_action);
    void* object = NULL;
    if (matches) {
        char index[12];
        snprintf(index, sizeof index, "%d", inside_object);
        object = rt_object_at(index);
        inside_kind[0] = 0;
    }
    pthread_mutex_unlock(&inside_lock);
    if (!matches || !object)
        return;
    long long result;
    if (strcmp(action, "release") == 0) {
        result = ((ref_fn)SLOT(object, 2))(object);
    } else {
        result = ((call0_fn)SLOT(object, 3))(object);
    }
    answer("{\"event\":\"inside\",\"kind\":\"%s\",\"action\":\"%s\",\"result\":%lld,\"tid\":%d}", kind, action, result,
           (int)gettid());
}

static void put_field(const char* key, const char* text)
{
    fprintf(stdout, ",\"%s\":", key);
    put_json_string(stdout, text);
}

static void callback_begin(const char* kind)
{
    pthread_mutex_lock(&output_lock);
    fprintf(stdout, "{\"event\":\"callback\",\"kind\":\"%s\",\"tid\":%d", kind, (int)gettid());
}
static void callback_end(const char* kind)
{
    fputs("}\n", stdout);
    fflush(stdout);
    pthread_mutex_unlock(&output_lock);
    inside_callback(kind);
}

static void on_success_value(const char* kind, void* result)
{
    callback_begin(kind);
    fprintf(stdout, ",\"success\":%s", ((bool_fn)SLOT(result, 3))(result) ? "true" : "false");
    put_field("value", ((text_fn)SLOT(result, 4))(result));
    callback_end(kind);
}
static void host_on_hub(struct rt_view* self, void* result)
{
    (void)self;
    on_success_value("hub", result);
}
static void host_on_midi(struct rt_view* self, void* result)
{
    (void)self;
    on_success_value("midi", result);
}
static void host_on_version(struct rt_view* self, void* maintenance, void* major)
{
    (void)self;
    callback_begin("version");
    put_field("maintenance", ((text_fn)SLOT(maintenance, 3))(maintenance));
    put_field("maintenanceData", ((text_fn)SLOT(maintenance, 4))(maintenance));
    put_field("major", ((text_fn)SLOT(major, 3))(major));
    put_field("majorData", ((text_fn)SLOT(major, 4))(major));
    callback_end("version");
}
static void host_on_ticket(struct rt_view* self, void* result)
{
    (void)self;
    callback_begin("ticket");
    put_field("value", ((text_fn)SLOT(result, 3))(result));
    put_field("url", ((text_fn)SLOT(result, 4))(result));
    fprintf(stdout, ",\"success\":%s", ((bool_fn)SLOT(result, 5))(result) ? "true" : "false");
    callback_end("ticket");
}
static void host_on_profile(struct rt_view* self, void* result)
{
    (void)self;
    callback_begin("profile");
    fprintf(stdout, ",\"success\":%s,\"loggedIn\":%s", ((bool_fn)SLOT(result, 3))(result) ? "true" : "false",
            ((bool_fn)SLOT(result, 4))(result) ? "true" : "false");
    put_field("userId", ((text_fn)SLOT(result, 5))(result));
    put_field("email", ((text_fn)SLOT(result, 6))(result));
    put_field("givenName", ((text_fn)SLOT(result, 7))(result));
    put_field("surname", ((text_fn)SLOT(result, 8))(result));
    int32_t count = ((int_fn)SLOT(result, 9))(result);
    fprintf(stdout, ",\"count\":%d,\"accounts\":[", count);
    /* -1 and count itself lie outside: both must give "". */
    for (int32_t i = -1; i <= count; ++i) {
        fputs(i == -1 ? "[" : ",[", stdout);
        put_json_string(stdout, ((text_at_fn)SLOT(result, 10))(result, i));
        fputc(',', stdout);
        put_json_string(stdout, ((text_at_fn)SLOT(result, 11))(result, i));
        fputc(']', stdout);
    }
    fputc(']', stdout);
    callback_end("profile");
}
static void host_on_signin(struct rt_view* self, void* result)
{
    (void)self;
    callback_begin("signin");
    fprintf(stdout, ",\"success\":%s,\"already\":%s", ((bool_fn)SLOT(result, 3))(result) ? "true" : "false",
            ((bool_fn)SLOT(result, 4))(result) ? "true" : "false");
    callback_end("signin");
}
static void host_on_link(struct rt_view* self, void* result)
{
    (void)self;
    callback_begin("link");
    fprintf(stdout, ",\"success\":%s", ((bool_fn)SLOT(result, 3))(result) ? "true" : "false");
    callback_end("link");
}
static void host_on_session(struct rt_view* self, bool logged_in)
{
    (void)self;
    callback_begin("session");
    fprintf(stdout, ",\"loggedIn\":%s", logged_in ? "true" : "false");
    callback_end("session");
}
static void host_on_consent(struct rt_view* self, void* result)
{
    (void)self;
    callback_begin("consent");
    fprintf(stdout, ",\"consentGiven\":%s", ((bool_fn)SLOT(result, 3))(result) ? "true" : "false");
    callback_end("consent");
}

static const any_fn hub_callback_table[] = {(any_fn)host_query_interface, (any_fn)host_add_ref, (any_fn)host_release,
                                            (any_fn)host_on_hub};
static const any_fn midi_callback_table[] = {(any_fn)host_query_interface, (any_fn)host_add_ref, (any_fn)host_release,
                                             (any_fn)host_on_midi};
static const any_fn version_callback_table[] = {(any_fn)host_query_interface, (any_fn)host_add_ref,
                                                (any_fn)host_release, (any_fn)host_on_version};
static const any_fn ticket_callback_table[] = {(any_fn)host_query_interface, (any_fn)host_add_ref, (any_fn)host_release,
                                               (any_fn)host_on_ticket};
static const any_fn session_callback_table[] = {(any_fn)host_query_interface, (any_fn)host_add_ref,
                                                (any_fn)host_release,         (any_fn)host_on_profile,
                                                (any_fn)host_on_signin,       (any_fn)host_on_link,
                                                (any_fn)host_on_session};
static const any_fn consent_callback_table[] = {(any_fn)host_query_interface, (any_fn)host_add_ref,
                                                (any_fn)host_release, (any_fn)host_on_consent};

static struct rt_host* new_rt_host(int refuse, int null_answer)
{
    struct rt_host* host = calloc(1, sizeof *host);
    if (!host)
        abort();
    const any_fn* tables[6] = {hub_callback_table,    midi_callback_table,    version_callback_table,
                               ticket_callback_table, session_callback_table, consent_callback_table};
    for (int i = 0; i < 6; ++i) {
        host->views[i].table = tables[i];
        host->views[i].host = host;
    }
    host->refuse = refuse;
    host->null_answer = null_answer;
    return host;
}

/* The host's hub-content request: seven texts, or NULL from every getter. */
struct hub_request {
    const any_fn* table;
    int null_texts;
    const char* texts[7];
};
static int32_t request_query_interface(struct hub_request* self, const uint8_t* id, void** out)
{
    if (!out)
        return 2;
    if (memcmp(id, hub_request_id, 16) != 0 && memcmp(id, base_id, 16) != 0) {
        *out = NULL;
        return -1;
    }
    *out = self;
    return 0;
}
static uint32_t request_ref(struct hub_request* self)
{
    (void)self;
    return 1;
}
#define REQUEST_GETTER(n)                                                                                              \
    static const char* request_get_##n(struct hub_request* self) { return self->null_texts ? NULL : self->texts[n]; }
REQUEST_GETTER(0)
REQUEST_GETTER(1)
REQUEST_GETTER(2)
REQUEST_GETTER(3)
REQUEST_GETTER(4)
REQUEST_GETTER(5)
REQUEST_GETTER(6)
static const any_fn request_table[] = {
    (any_fn)request_query_interface, (any_fn)request_ref,   (any_fn)request_ref,   (any_fn)request_get_0,
    (any_fn)request_get_1,           (any_fn)request_get_2, (any_fn)request_get_3, (any_fn)request_get_4,
    (any_fn)request_get_5,           (any_fn)request_get_6};

static void command_rt_load(const char* path)
{
    void* handle = open_bundle(path);
    if (!handle)
        return;
    rt_handle = handle;
    rt_bundle_entry = (rt_entry_fn)dlsym(rt_handle, "bundleEntry");
    rt_bundle_exit = (rt_exit_fn)dlsym(rt_handle, "bundleExit");
    rt_create_service = (rt_create_fn)dlsym(rt_handle, "CreateTarvolineRuntimeService");
    answer("{\"ok\":%s}", rt_bundle_entry && rt_bundle_exit && rt_create_service ? "true" : "false");
}

static void command_rt_create(char* arguments)
{
    const char* context_kind;
    int null_info;
    struct client_info* info = parse_create(arguments, &context_kind, &null_info);
    if (rt_info_count < MAX_OBJECTS)
        rt_infos[rt_info_count++] = info;
    if (!rt_create_service) {
        answer("{\"ok\":false,\"error\":\"no runtime bundle loaded\"}");
        return;
    }
    struct rt_host* host = NULL;
    if (strcmp(context_kind, "null") != 0) {
        host = new_rt_host(strcmp(context_kind, "refuse") == 0, strcmp(context_kind, "nullanswer") == 0);
        if (rt_host_count < MAX_OBJECTS)
            rt_hosts[rt_host_count++] = host;
    }
    void* service = rt_create_service(host ? (void*)&host->views[0] : NULL, null_info ? NULL : info);
    if (!service || rt_object_count == MAX_OBJECTS) {
        answer("{\"ok\":true,\"object\":null,\"tid\":%d}", (int)gettid());
        return;
    }
    rt_objects[rt_object_count++] = service;
    answer("{\"ok\":true,\"object\":%d,\"tid\":%d}", rt_object_count, (int)gettid());
}

static void command_rt_query(const char* object_text, const char* which)
{
    void* service = rt_object_at(object_text);
    if (!service || !which) {
        answer("{\"ok\":false,\"error\":\"no such object\"}");
        return;
    }
    static const char* names[] = {"service", "hub", "midi", "consent", "version", "ticket", "session"};
    const uint8_t* id = unknown_id;
    int view = -1;
    if (strcmp(which, "base") == 0)
        id = base_id;
    for (int i = 0; i < 7; ++i)
        if (strcmp(which, names[i]) == 0) {
            id = rt_ids[i];
            view = i;
        }
    void* out = (void*)0x1;
    int32_t result = ((qi_fn)SLOT(service, 0))(service, id, strcmp(which, "nullout") == 0 ? NULL : &out);
    /* A view answers its own id with itself: it is the interface asked for. */
    int self_answer = 0;
    if (result == 0 && out && view >= 0) {
        void* again = NULL;
        if (((qi_fn)SLOT(out, 0))(out, id, &again) == 0) {
            self_answer = again == out;
            ((ref_fn)SLOT(again, 2))(again);
        }
    }
    if (result == 0 && out && out != (void*)0x1)
        ((ref_fn)SLOT(out, 2))(out);
    answer("{\"ok\":true,\"result\":%d,\"same\":%s,\"null\":%s,\"selfAnswer\":%s}", result,
           out == service ? "true" : "false", out == NULL ? "true" : "false", self_answer ? "true" : "false");
}

static const char* null_or(const char* text) { return text && strcmp(text, "NULL") == 0 ? NULL : text; }

static void command_rt_hub(void* service, char* arguments)
{
    struct hub_request request = {request_table, 0, {"Maker", "App", "Standard", "1.0", "en", "full", "v"}};
    char* made[7] = {NULL};
    static const char* keys[7] = {"company", "name", "derivate", "version", "language", "license", "value"};
    int null_request = 0;
    for (char* token = strtok(arguments, " "); token; token = strtok(NULL, " ")) {
        if (strcmp(token, "null") == 0) {
            null_request = 1;
            continue;
        }
        if (strcmp(token, "nulltexts") == 0) {
            request.null_texts = 1;
            continue;
        }
        char* value = strchr(token, '=');
        if (!value)
            continue;
        *value++ = 0;
        percent_decode(value);
        for (int i = 0; i < 7; ++i) {
            if (strcmp(token, keys[i]) == 0) {
                free(made[i]);
                made[i] = long_text(value);
                request.texts[i] = made[i] ? made[i] : value;
            }
        }
    }
    void* view = rt_view_of(service, RT_HUB);
    int32_t result = ((call1_fn)SLOT(view, 3))(view, null_request ? NULL : &request);
    for (int i = 0; i < 7; ++i)
        free(made[i]);
    answer("{\"ok\":true,\"result\":%d,\"tid\":%d}", result, (int)gettid());
}

struct burst {
    void* view;
    int count;
};
static void* burst_thread(void* argument)
{
    struct burst* burst = argument;
    for (int i = 0; i < burst->count; ++i)
        ((call3_fn)SLOT(burst->view, 3))(burst->view, "LINUX", "1.0.0", "g");
    return NULL;
}

static void command_rt_burst(void* service, int threads, int count)
{
    pthread_t ids[64];
    struct burst burst = {rt_view_of(service, RT_VERSION), count};
    if (threads > 64)
        threads = 64;
    for (int i = 0; i < threads; ++i)
        pthread_create(&ids[i], NULL, burst_thread, &burst);
    for (int i = 0; i < threads; ++i)
        pthread_join(ids[i], NULL);
    answer("{\"ok\":true,\"calls\":%d,\"tid\":%d}", threads * count, (int)gettid());
}

/* Runtime commands; false for a command that is not one of them. */
static bool runtime_command(const char* command, char* rest)
{
    char* inner = NULL;
    if (strcmp(command, "rt_load") == 0) {
        command_rt_load(rest_of_line(rest));
        return true;
    }
    if (strcmp(command, "rt_entry") == 0) {
        const char* which = strtok_r(rest, " ", &inner);
        answer_entry_call(rt_bundle_entry != NULL,
                          rt_bundle_entry && rt_bundle_entry(which && strcmp(which, "handle") == 0 ? rt_handle : NULL),
                          "no runtime bundle loaded");
        return true;
    }
    if (strcmp(command, "rt_exit") == 0) {
        answer_entry_call(rt_bundle_exit != NULL, rt_bundle_exit && rt_bundle_exit(), "no runtime bundle loaded");
        return true;
    }
    if (strcmp(command, "rt_create") == 0) {
        command_rt_create(rest ? rest : (char*)"");
        return true;
    }
    if (strcmp(command, "rt_inside") == 0) {
        const char* kind = strtok_r(rest, " ", &inner);
        const char* action = strtok_r(NULL, " ", &inner);
        const char* object = strtok_r(NULL, " ", &inner);
        pthread_mutex_lock(&inside_lock);
        snprintf(inside_kind, sizeof inside_kind, "%s", kind ? kind : "");
        snprintf(inside_action, sizeof inside_action, "%s", action ? action : "terminate");
        inside_object = object ? atoi(object) : 0;
        pthread_mutex_unlock(&inside_lock);
        answer("{\"ok\":true}");
        return true;
    }
    if (strncmp(command, "rt_", 3) != 0)
        return false;
    char* object_text = strtok_r(rest, " ", &inner);
    void* service = rt_object_at(object_text);
    if (strcmp(command, "rt_query") == 0) {
        command_rt_query(object_text, strtok_r(NULL, " ", &inner));
        return true;
    }
    if (!service) {
        answer("{\"ok\":false,\"error\":\"no such object\"}");
        return true;
    }
    if (strcmp(command, "rt_hub") == 0) {
        command_rt_hub(service, inner ? inner : (char*)"");
        return true;
    }
    if (strcmp(command, "rt_burst") == 0) {
        const char* threads = strtok_r(NULL, " ", &inner);
        const char* count = strtok_r(NULL, " ", &inner);
        command_rt_burst(service, threads ? atoi(threads) : 1, count ? atoi(count) : 1);
        return true;
    }
    long long result = 0;
    const long long started = now_us();
    const char* given[3];
    char* made[3];
    for (int i = 0; i < 3; ++i) {
        given[i] = strtok_r(NULL, " ", &inner);
        made[i] = long_text(given[i]);
    }
    const char* a = made[0] ? made[0] : given[0];
    const char* b = made[1] ? made[1] : given[1];
    const char* c = made[2] ? made[2] : given[2];
    bool known = true;
    void* view;
    if (strcmp(command, "rt_midi") == 0) {
        view = rt_view_of(service, RT_MIDI);
        result = ((call0_fn)SLOT(view, 3))(view);
    } else if (strcmp(command, "rt_consent") == 0) {
        view = rt_view_of(service, RT_CONSENT);
        result = ((call0_fn)SLOT(view, 3))(view);
    } else if (strcmp(command, "rt_version") == 0) {
        view = rt_view_of(service, RT_VERSION);
        result = ((call3_fn)SLOT(view, 3))(view, null_or(a), null_or(b), null_or(c));
    } else if (strcmp(command, "rt_ticket") == 0) {
        view = rt_view_of(service, RT_TICKET);
        result = ((call1_fn)SLOT(view, 3))(view, null_or(a));
    } else if (strcmp(command, "rt_profile") == 0) {
        view = rt_view_of(service, RT_SESSION);
        result = ((call0_fn)SLOT(view, 3))(view);
    } else if (strcmp(command, "rt_signin") == 0) {
        view = rt_view_of(service, RT_SESSION);
        result = ((call0_fn)SLOT(view, 4))(view);
    } else if (strcmp(command, "rt_link") == 0) {
        view = rt_view_of(service, RT_SESSION);
        result = ((call1_fn)SLOT(view, 5))(view, null_or(a));
    } else if (strcmp(command, "rt_terminate") == 0) {
        result = ((call0_fn)SLOT(service, 3))(service);
    } else if (strcmp(command, "rt_release") == 0) {
        result = ((ref_fn)SLOT(service, 2))(service);
    } else {
        known = false;
    }
    for (int i = 0; i < 3; ++i)
        free(made[i]);
    if (!known) {
        answer("{\"ok\":false,\"error\":\"unknown command\"}");
        return true;
    }
    answer("{\"ok\":true,\"result\":%lld,\"tid\":%d,\"us\":%lld}", result, (int)gettid(), now_us() - started);
    return true;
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
            command_load(rest_of_line(rest));
        } else if (strcmp(command, "entry") == 0) {
            const char* which = strtok_r(NULL, " ", &rest);
            answer_entry_call(bundle_entry != NULL,
                              bundle_entry &&
                                  bundle_entry(which && strcmp(which, "handle") == 0 ? bundle_handle : NULL),
                              "no bundle loaded");
        } else if (strcmp(command, "exit") == 0) {
            answer_entry_call(bundle_exit != NULL, bundle_exit && bundle_exit(), "no bundle loaded");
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
            const long long started = now_us();
            if (strcmp(command, "addref") == 0)
                result = service->table->add_ref(service);
            else if (strcmp(command, "release") == 0)
                result = service->table->release(service);
            else if (strcmp(command, "openTAM") == 0)
                result = service->table->open_tam(service);
            else
                result = service->table->terminate(service);
            answer("{\"ok\":true,\"result\":%lld,\"tid\":%d,\"us\":%lld}", result, (int)gettid(), now_us() - started);
        } else if (strcmp(command, "counts") == 0) {
            int threads = count_entries("/proc/self/task");
            int fds = count_entries("/proc/self/fd");
            pthread_mutex_lock(&output_lock);
            fprintf(stdout, "{\"ok\":true,\"threads\":%d,\"fds\":%d,\"names\":", threads, fds);
            put_entries(stdout, "/proc/self/task", 0, describe_thread);
            fputs(",\"descriptors\":", stdout);
            put_entries(stdout, "/proc/self/fd", 1, describe_descriptor);
            fputs("}\n", stdout);
            fflush(stdout);
            pthread_mutex_unlock(&output_lock);
        } else if (strcmp(command, "hold") == 0) {
            const char* count = strtok_r(NULL, " ", &rest);
            int held = hold_descriptors(count ? atoi(count) : 0);
            answer("{\"ok\":%s,\"held\":%d,\"fds\":%d}", held >= 0 ? "true" : "false", held,
                   count_entries("/proc/self/fd"));
        } else if (strcmp(command, "quit") == 0) {
            const char* code = strtok_r(NULL, " ", &rest);
            exit(code ? atoi(code) : 0);
        } else if (!runtime_command(command, rest)) {
            answer("{\"ok\":false,\"error\":\"unknown command\"}");
        }
    }
    return 0;
}
