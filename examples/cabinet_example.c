/*
 * Lists or extracts a cabinet through the mgcab C interface.
 *
 *   mgcab-example list CABINET          name and size of every file
 *   mgcab-example extract CABINET DIR   every file below DIR
 *
 * The engine owns no memory and no files of its own: everything goes
 * through the seven callbacks below, which here are plain POSIX calls.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <mgcab/fdi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void* cb_alloc(uint32_t cb) { return malloc(cb); }
static void cb_free(void* pv) { free(pv); }

static int cb_open(const char* name, int oflag, int pmode) {
    (void)oflag;
    (void)pmode;
    if (strcmp(name, "*") == 0) {
        /* "*" asks for a scratch file (large Quantum windows spill into it). */
        char path[] = "/tmp/mgcab-example-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) unlink(path);
        return fd;
    }
    /* The engine itself only ever reads; output files are opened below. */
    return open(name, O_RDONLY);
}

static uint32_t cb_read(int hf, void* pv, uint32_t cb) {
    ssize_t n = read(hf, pv, cb);
    return n < 0 ? (uint32_t)-1 : (uint32_t)n;
}

static uint32_t cb_write(int hf, const void* pv, uint32_t cb) {
    ssize_t n = write(hf, pv, cb);
    return n < 0 ? (uint32_t)-1 : (uint32_t)n;
}

static int cb_close(int hf) { return close(hf); }

static int32_t cb_seek(int hf, int32_t dist, int seektype) {
    return (int32_t)lseek(hf, dist, seektype);
}

static const char* g_dest; /* NULL: list only */

/* Stored names use backslashes and may come from anyone: a name that is
 * absolute or climbs out with ".." is refused rather than written. */
static int make_output_path(const char* stored, char* out, size_t size) {
    size_t len = strlen(g_dest), i;
    const char* part = stored;
    if (stored[0] == '\\' || stored[0] == '/' || len + 1 + strlen(stored) + 1 > size) return 0;
    for (;;) {
        size_t n = strcspn(part, "\\/");
        if (n == 0 || (n == 2 && part[0] == '.' && part[1] == '.')) return 0;
        if (part[n] == '\0') break;
        part += n + 1;
    }
    memcpy(out, g_dest, len);
    out[len++] = '/';
    for (i = 0; stored[i] != '\0'; ++i) {
        out[len + i] = stored[i] == '\\' ? '/' : stored[i];
        if (out[len + i] == '/') {
            out[len + i] = '\0';
            if (mkdir(out, 0755) != 0 && errno != EEXIST) return 0;
            out[len + i] = '/';
        }
    }
    out[len + i] = '\0';
    return 1;
}

static intptr_t cb_notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n) {
    char path[4096];
    switch (type) {
        case fdintCOPY_FILE:
            if (g_dest == NULL) {
                printf("%10ld  %s\n", (long)n->cb, n->psz1);
                return 0; /* 0 skips the file */
            }
            if (!make_output_path(n->psz1, path, sizeof path)) {
                fprintf(stderr, "refusing stored name %s\n", n->psz1);
                return -1; /* -1 ends the whole extraction */
            }
            return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0644);
        case fdintCLOSE_FILE_INFO:
            close(n->hf);
            printf("extracted %s\n", n->psz1);
            return 1;
        default:
            return 0; /* no other notification needs an answer here */
    }
}

int main(int argc, char** argv) {
    ERF erf;
    HFDI hfdi;
    BOOL32 ok;
    char folder[4096];
    const char* cabinet;
    const char* slash;
    size_t folder_len;

    if (argc == 3 && strcmp(argv[1], "list") == 0) {
        g_dest = NULL;
    } else if (argc == 4 && strcmp(argv[1], "extract") == 0) {
        g_dest = argv[3];
    } else {
        fprintf(stderr, "usage: %s list CABINET | extract CABINET DIR\n", argv[0]);
        return 64;
    }

    /* FDICopy takes the cabinet's name and its folder separately; the folder
     * is where the next cabinets of a set are looked for. */
    cabinet = argv[2];
    slash = strrchr(cabinet, '/');
    folder_len = slash ? (size_t)(slash - cabinet + 1) : 0;
    if (folder_len >= sizeof folder) return 1;
    memcpy(folder, cabinet, folder_len);
    folder[folder_len] = '\0';

    hfdi = FDICreate(cb_alloc, cb_free, cb_open, cb_read, cb_write, cb_close, cb_seek,
                     cpuUNKNOWN, &erf);
    if (hfdi == NULL) {
        fprintf(stderr, "FDICreate failed: error %d\n", (int)erf.erfOper);
        return 1;
    }
    ok = FDICopy(hfdi, cabinet + folder_len, folder, 0, cb_notify, NULL, NULL);
    if (!ok) fprintf(stderr, "%s: error %d\n", cabinet, (int)erf.erfOper);
    FDIDestroy(hfdi);
    return ok ? 0 : 1;
}
