// The reader record and its track list.
#include "midi/reader/mfreader.h"

// Creates the record that owns a linked list of tracks, which loading extends at the tail and
// freeing empties from the head.
mf_reader* reader_new(mf_error_fn on_error) {
    auto* r = static_cast<mf_reader*>(rec_alloc(sizeof(mf_reader)));
    if (!r) {
        if (on_error) on_error("Couldn't initialize midi library - out of memory\n");
        proc_exit(1);
    }
    // The other slots are the creator's to fill.
    r->Mf_on_error = on_error;
    r->Mf_getc = nullptr;
    r->Mf_on_header = nullptr;
    r->bytes_left = 0;
    r->tracks = nullptr;
    return r;
}

void append_track(mf_reader* reader, mf_track* track) {
    // Starting at the head's own address lets an empty list take the same path; track->next must
    // already be null.
    mf_track** link = &reader->tracks;
    while (*link) link = &(*link)->next;
    *link = track;
}

void reader_free_tracks(mf_reader* reader) {
    if (!reader) return;
    while (mf_track* t = reader->tracks) {
        // The head moves on before t is freed and ends null, so reader_delete can safely repeat
        // this after main's call.
        reader->tracks = t->next;
        if (!huge_is_null(t->data)) huge_free(t->data);
        rec_free(t);
    }
}

void reader_delete(mf_reader** reader) {
    if (!*reader) return;
    reader_free_tracks(*reader);
    rec_free(*reader);
    *reader = nullptr;
}
