// audio_file: plays a WAV file into the graph and records what reaches its
// input into another.
#include <memory>

#include "media/audio/wav_file/wav_reader.h"
#include "media/audio/wav_file/wav_writer.h"
#include "media/media_framework/audio_objects/src/mf_audio_bridge.h"
#include "media/media_framework/audio_objects/src/mf_audio_objects_internal.h"
#include "media/media_framework/mf_message_table.h"

namespace {

// State of one object, kept as the mf_object's context. The bridges are made from connections of
// the writer and the reader, so they have to go before those two.
struct audio_file {
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    wav_writer* writer = nullptr;
    wav_reader* reader = nullptr;
    std::unique_ptr<mf_audio_input_bridge> input;
    std::unique_ptr<mf_audio_output_bridge> outputs[WAV_READER_MAX_OUTPUTS];
};

audio_file* file_of(mf_object* object) {
    return static_cast<audio_file*>(mf_object_get_context(object));
}

// On the reader's thread: only wakes the consumers.
void file_ready(void* user) {
    auto* f = static_cast<audio_file*>(user);
    mf_notify_wake(f->context, f->object);
}

void file_create(mf_context* context, mf_object* object) {
    auto* f = new audio_file;
    f->context = context;
    f->object = object;
    // Made with a null path, so that file_input has a writer to take a connection from before an
    // output message names a file.
    f->writer = wav_writer_create(nullptr);
    mf_object_set_context(object, f);
}

void file_destroy(mf_context*, mf_object* object) {
    audio_file* f = file_of(object);
    if (!f) return;
    // Bridges first, then the reader and writer they were made from. The unique_ptrs still own the
    // bridges here; delete f frees them.
    for (auto& output : f->outputs) mf_audio_output_bridge_drop(output.get());
    mf_audio_input_bridge_drop(f->input.get());
    // Has to come before delete f: the reader was given f as the argument of file_ready.
    wave_reader_destroy(f->reader);
    wav_writer_destroy(f->writer);
    delete f;
    mf_object_set_context(object, nullptr);
}

mf_audio_input_connection* file_input(mf_context*, mf_object* object, uint16_t) {
    audio_file* f = file_of(object);
    if (!f->writer) return nullptr;
    // Made at the first request and reused, so repeated requests get the same record until an
    // output message replaces the writer.
    if (!f->input) f->input = mf_audio_input_bridge_make(wav_writer_get_input(f->writer));
    return f->input ? &f->input->record : nullptr;
}

mf_audio_output_connection* file_output(mf_context*, mf_object* object, uint16_t index) {
    audio_file* f = file_of(object);
    // There are no outputs until an input message has made the reader.
    if (!f->reader || index >= WAV_READER_MAX_OUTPUTS) return nullptr;
    if (!f->outputs[index])
        f->outputs[index] = mf_audio_output_bridge_make(wav_reader_get_output(f->reader, index));
    return f->outputs[index] ? &f->outputs[index]->record : nullptr;
}

uint64_t file_periodic(mf_context*, mf_object*, uint64_t) {
    return 900;
}

// The order is the numbering: m.kind 0 is output and 1 is input in file_message. The words are
// seen from the files: "output" names the file written from the graph's input, "input" the file
// played to the graph's outputs.
const mf_msg_kind file_messages[] = {{"output", nullptr, 0}, {"input", nullptr, 0}};

void file_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    audio_file* f = file_of(object);
    mf_object_handle_t handle = mf_object_get_handle(object);
    mf_msg m;
    mf_msg_parse(context, handle, "audio_file", file_messages, 2, text, &m);
    switch (m.kind) {
        case 0: {
            // A writer that is connected keeps recording into its file: the
            // new path waits until the input is free.
            if (f->input && audio_input_is_connected(wav_writer_get_input(f->writer))) {
                mf_errorf(context, handle, "audio_file: output changed while connected");
                return;
            }
            // The bridge belongs to the old writer's input, so it goes first; the next file_input
            // makes one for the new writer.
            f->input.reset();
            wav_writer_destroy(f->writer);
            f->writer = wav_writer_create(*m.argument ? m.argument : nullptr);
            break;
        }
        case 1:
            // The first reader stays for the object's life: a later input message is ignored
            // without an error, as is one with no name.
            if (!f->reader && *m.argument)
                f->reader =
                    wave_reader_create(nullptr, m.argument, file_ready, f, nullptr, nullptr);
            break;
        default:
            mf_errorf(context, handle, "Unrecognised audio file message.");
            break;
    }
}

}  // namespace

const mf_object_call_table mf_audio_file_call_table = {
    "audio_file", 0x108,         900,     file_message,  nullptr,      nullptr,
    nullptr,      file_periodic, nullptr, file_create,   file_destroy, file_output,
    file_input,   nullptr,       nullptr, MF_KIND_AUDIO,
};
