/*
 * The memory a dump is written into while it holds init_lock, and its copy to the host's fd once
 * the lock is released: a slow reader of the host's fd (a dumpsys whose pipe is full) then holds
 * up nothing but the dump itself.
 *
 * The buffer is a pipe, not a memory stream: part of the report (the acoustic shock service's,
 * which includes the host's telephony feature) is written through a file descriptor, and a pipe
 * is the one descriptor into memory that every Android release has. Its writing side never
 * blocks, so that the dump cannot stall under the lock; a pipe holds at least one page, above the
 * largest report (four speakers, every service on: about 2,400 bytes, under 3,000 whatever the
 * values).
 */
#ifndef SPK_MODULE_DUMP_BUFFER_H
#define SPK_MODULE_DUMP_BUFFER_H

struct cs35l41_dump_buffer {
    int read_fd;
    int write_fd; /* where the report is written */
};

/* 0, or a negative errno when no pipe can be made (then nothing is open). */
int cs35l41_dump_buffer_open(struct cs35l41_dump_buffer* buffer);
/* Copies everything written to the buffer to fd, in order, and closes the buffer. A write to fd
 * that fails ends the copy (the reader has gone). */
void cs35l41_dump_buffer_send(struct cs35l41_dump_buffer* buffer, int fd);

#endif /* SPK_MODULE_DUMP_BUFFER_H */
