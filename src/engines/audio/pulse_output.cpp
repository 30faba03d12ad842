#include "engines/audio/pulse_output.h"

#include <vector>

namespace ombrix::audio {
namespace {

struct SinkList {
  PulseOutput* output;
  std::vector<std::string> names;
};

}  // namespace

void PulseOutput::Signal(pa_stream*, int, void* self) {
  auto* output = static_cast<PulseOutput*>(self);
  output->pa_->pa_threaded_mainloop_signal(output->loop_, 0);
}

std::unique_ptr<PulseOutput> PulseOutput::Connect(int device, int rate, bool* reachable) {
  *reachable = false;
  const PulseLibrary* pa = Pulse();
  if (pa == nullptr) return nullptr;
  std::unique_ptr<PulseOutput> output(new PulseOutput(pa));
  output->rate_ = rate;
  // A machine without a server answers at once, and the fallback takes over.
  if (!ConnectToServer(*pa, &output->loop_, &output->context_)) return nullptr;
  *reachable = true;
  PulseLock lock(*output);
  if (device >= 0) {
    SinkList list{output.get(), {}};
    const auto collect = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      auto* list = static_cast<SinkList*>(user);
      if (eol == 0 && info != nullptr) list->names.emplace_back(info->name);
      if (eol != 0) Signal(nullptr, 0, list->output);
    };
    if (!output->Wait(pa->pa_context_get_sink_info_list(output->context_, collect, &list)) ||
        device >= static_cast<int>(list.names.size())) {
      return nullptr;
    }
    output->sink_ = list.names[static_cast<std::size_t>(device)];
  }
  return output;
}

PulseOutput::~PulseOutput() {
  if (loop_ != nullptr) pa_->pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pa_->pa_context_disconnect(context_);
    pa_->pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_->pa_threaded_mainloop_free(loop_);
}

pa_stream* PulseOutput::OpenStream() {
  pa_sample_spec format{};
  format.format = PA_SAMPLE_S16NE;
  format.rate = static_cast<std::uint32_t>(rate_);
  format.channels = 2;
  pa_stream* stream = pa_->pa_stream_new(context_, "Ombrix playback", &format, nullptr);
  if (stream == nullptr) return nullptr;
  // Four seconds queued in the server, asked for two at a time: every wake-up
  // costs more than the copying it does, so they are few. A one-frame
  // prebuffer starts playing as soon as there is anything.
  const auto second = static_cast<std::uint32_t>(pa_->pa_bytes_per_second(&format));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  const auto seconds = static_cast<std::uint32_t>(kServerBuffer.count());
  attr.tlength = second * seconds;
  attr.prebuf = static_cast<std::uint32_t>(pa_->pa_frame_size(&format));
  attr.minreq = second * seconds / 2;
  attr.fragsize = static_cast<std::uint32_t>(-1);
  if (pa_->pa_stream_connect_playback(stream, sink_.empty() ? nullptr : sink_.c_str(), &attr,
                                      PA_STREAM_START_CORKED, nullptr, nullptr) < 0) {
    pa_->pa_stream_unref(stream);
    return nullptr;
  }
  if (!WaitForStreamReady(*pa_, loop_, stream)) {
    pa_->pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_->pa_stream_unref(stream);
    return nullptr;
  }
  return stream;
}

void PulseOutput::CloseStream(pa_stream* stream) {
  if (stream == nullptr) return;
  pa_->pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_->pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_->pa_stream_disconnect(stream);
  pa_->pa_stream_unref(stream);
}

bool PulseOutput::Wait(pa_operation* operation) { return FinishOperation(*pa_, loop_, operation); }

bool PulseOutput::Cork(pa_stream* stream, bool cork) {
  if (pa_->pa_stream_get_state(stream) != PA_STREAM_READY) return false;
  // Not waited for: the server takes requests in order, so whatever is
  // asked of it next already finds the stream corked or running.
  pa_operation* operation = pa_->pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr);
  if (operation == nullptr) return false;
  pa_->pa_operation_unref(operation);
  return true;
}

bool PulseOutput::PlayedFrames(pa_stream* stream, std::uint64_t* frames) {
  if (pa_->pa_stream_get_state(stream) != PA_STREAM_READY) return false;
  if (!Wait(pa_->pa_stream_update_timing_info(stream, &Signal, this))) return false;
  const pa_timing_info* timing = pa_->pa_stream_get_timing_info(stream);
  if (timing == nullptr || timing->read_index_corrupt || timing->read_index < 0) return false;
  // What the server has taken, less what is still queued in the device:
  // pa_stream_get_time() would add half the round trip of the timing
  // request, which on a loaded machine is mostly time spent waiting to be
  // scheduled, not sound played. A position read there ran up to a quarter
  // of a second ahead of what was heard, and a pause resumed past the
  // sound that was never played.
  constexpr std::int64_t kFrameBytes = 4;  // 16-bit stereo, as OpenStream makes every stream
  std::uint64_t taken = static_cast<std::uint64_t>(timing->read_index / kFrameBytes);
  if (pa_->pa_stream_is_corked(stream) == 0 && pa_->pa_stream_is_suspended(stream) == 0) {
    const std::uint64_t queued = timing->sink_usec * static_cast<std::uint64_t>(rate_) / 1000000;
    taken = taken > queued ? taken - queued : 0;
  }
  *frames = taken;
  return true;
}

}  // namespace ombrix::audio
