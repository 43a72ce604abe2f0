/*
 * vx2_cat: joins the volumes of a split archive into one stream.
 *
 * Before each volume it asks its parent for a file name by writing "input_file_name" and a line feed
 * to standard error, then reads one answer line from standard input, of any length: a path, or "-" to
 * end. In a path, "\\" stands for a backslash and "\n" for a line feed, so that every name the system
 * allows fits on one line. The bytes of each named file go to standard output in the order named, with
 * nothing between them.
 *
 * Exit status: 0 after "-" or the end of standard input; 1 when a named file cannot be opened or
 * read (after the line "error_can_not_open_file <answer>" on standard error), or when standard output
 * or standard error cannot be written. A non-zero status tells the restore that the stream it
 * received is incomplete.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kCopyBlockSize = 1024 * 1024 };

static const char kRequestLine[] = "input_file_name\n";

/* The answer line last read, and the path it names; both grow as needed, so a long path is never cut. */
static char* line = NULL;
static size_t lineCapacity = 0;
static char* path = NULL;

static char* mc_buff = NULL;

/* Turns the escapes of an answer line into the bytes they stand for; a backslash before anything
 * else stays as it is. Returns 0 when there is no room for the path. */
static int unescapeLine(size_t length)
{
    char* grown = realloc(path, length + 1);
    if (!grown)
        return 0;
    path = grown;
    size_t out = 0;
    for (size_t in = 0; in < length; ++in) {
        if (line[in] == '\\' && in + 1 < length && (line[in + 1] == '\\' || line[in + 1] == 'n')) {
            path[out++] = line[in + 1] == 'n' ? '\n' : '\\';
            ++in;
        } else {
            path[out++] = line[in];
        }
    }
    path[out] = '\0';
    return 1;
}

/* Asks for the next file name. Returns 1 with a name in path, 0 at "-" or the end of input,
 * -1 when the request cannot be written or the answer cannot be held. */
static int getFileName(void)
{
    if (fwrite(kRequestLine, 1, sizeof kRequestLine - 1, stderr) != sizeof kRequestLine - 1 || fflush(stderr) != 0)
        return -1;
    ssize_t length = getline(&line, &lineCapacity, stdin);
    if (length < 0)
        return 0;
    char* lineFeed = memchr(line, '\n', (size_t)length);
    if (lineFeed) {
        *lineFeed = '\0';
        length = lineFeed - line;
    }
    if (strcmp(line, "-") == 0)
        return 0;
    return unescapeLine((size_t)length) ? 1 : -1;
}

/* Names the file by the answer as it came, which stays one line whatever the path holds. */
static void reportFile(void)
{
    fprintf(stderr, "error_can_not_open_file %s\n", line);
    fflush(stderr);
}

/* Copies the file named by path to standard output. Returns 1 after a complete copy, 0 when the
 * file cannot be opened or read (after the error line), -1 when standard output fails. */
static int readFileIntoStdout(void)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        reportFile();
        return 0;
    }
    int result = 1;
    for (;;) {
        size_t count = fread(mc_buff, 1, kCopyBlockSize, file);
        if (count > 0) {
            if (fwrite(mc_buff, 1, count, stdout) != count || fflush(stdout) != 0) {
                result = -1;
                break;
            }
        }
        if (count < kCopyBlockSize) {
            if (ferror(file)) {
                reportFile();
                result = 0;
            }
            break;
        }
    }
    fclose(file);
    return result;
}

int main(void)
{
    mc_buff = malloc(kCopyBlockSize);
    if (!mc_buff)
        return 1;
    /* Standard output is written in large blocks of our own; stdio's buffer would only copy them. */
    setvbuf(stdout, NULL, _IONBF, 0);

    int status = 0;
    for (;;) {
        int answer = getFileName();
        if (answer <= 0) {
            status = answer < 0 ? 1 : 0;
            break;
        }
        if (readFileIntoStdout() != 1) {
            status = 1;
            break;
        }
    }
    free(mc_buff);
    free(line);
    free(path);
    return status;
}
