/* The speech engine "msc.dll": speech synthesis and recognition that run on
 * this machine (espeak-ng and pocketsphinx), behind a small C interface that
 * the speech service binds by export name.
 *
 * Every export may be called from any thread. Sessions are independent of one
 * another: a synthesis session may run on a worker while another thread runs a
 * recognition session. One session must not be used by two threads at once.
 *
 * Session parameters are one text of comma-separated key=value pairs; empty
 * pairs are skipped, a key with an empty value means "use the default", keys
 * the engine does not know are ignored, and a pair without "=" makes the
 * session begin fail with MSC_ERROR_INVALID_PARAMETER.
 *
 * Pointers handed out by the engine (session identifiers, audio pieces,
 * results) stay valid until the next call on the same session or its end.
 */
#ifndef OMBRIX_MSC_API_H
#define OMBRIX_MSC_API_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(OMBRIX_MSC_BUILD)
#define MSC_API __attribute__((visibility("default")))
#else
#define MSC_API
#endif

/* Error codes. 0 is success. */
enum {
  MSC_SUCCESS = 0,
  MSC_ERROR_INVALID_PARAMETER = 21001, /* malformed parameter text or null argument */
  MSC_ERROR_INVALID_VALUE = 21002,     /* a known key with a value the engine cannot use */
  MSC_ERROR_INVALID_SESSION = 21003,   /* unknown or already ended session */
  MSC_ERROR_INVALID_STATE = 21004,     /* call out of order (audio after the last piece, ...) */
  MSC_ERROR_TEXT_ENCODING = 21005,     /* text bytes invalid in the declared encoding */
  MSC_ERROR_NO_MODEL = 21006,          /* no recognition model set up for the language */
  MSC_ERROR_MODEL_LOAD = 21007,        /* the model folder exists but cannot be loaded */
  MSC_ERROR_ENGINE = 21008,            /* the synthesiser or recogniser itself failed */
  MSC_ERROR_NO_MORE_RESULTS = 21009    /* results fetched again after they were all handed out */
};

/* --- Login --------------------------------------------------------------
 * Prepares the engine. `params` is "appid=<id>"; the id is not checked, as
 * nothing leaves this machine. User name and password may be null or empty.
 * Sessions do not require a login; logging in early moves the start-up cost
 * of the synthesiser out of the first session. */
MSC_API int MSPLogin(const char* userName, const char* password, const char* params);
/* Always succeeds; open sessions stay usable. */
MSC_API int MSPLogout(void);

/* --- Synthesis -----------------------------------------------------------
 * Parameter keys read:
 *   voice_name      one of the 17 voice names (xiaoyan ... john); empty is
 *                   xiaoyan; an unknown name fails with MSC_ERROR_INVALID_VALUE
 *   speed, pitch, volume   0..100, 50 (the default) is the synthesiser's own
 *                   default; out-of-range numbers are clamped, non-numbers fail
 *   speed_increase  1, 2 or 4: the speed is multiplied by it; empty is 1
 *   text_encoding   GB2312, GBK, GB18030, BIG5, UTF8 (or UTF-8), UNICODE
 *                   (UTF-16LE); empty is GB2312
 *   sample_rate     8000..48000; empty is 16000
 *   aue             raw or empty: audio is always plain PCM
 * Audio is 16-bit little-endian mono PCM at sample_rate. */
enum {
  MSC_TTS_MORE = 1, /* more audio is coming: call QTTSAudioGet again */
  MSC_TTS_DONE = 2  /* every piece has been handed out (also set after an error) */
};

/* Returns the session identifier, or null with *errorCode set. */
MSC_API const char* QTTSSessionBegin(const char* params, int* errorCode);
/* Starts synthesising `length` bytes of `text`. `params` is ignored. A session
 * takes a new text only once the audio of the previous one is all fetched. */
MSC_API int QTTSTextPut(const char* sessionId, const char* text, unsigned int length,
                        const char* params);
/* Next piece of audio: everything synthesised since the previous call, waiting
 * briefly (at most 100 ms) for the first samples. Returns null with length 0
 * when nothing is ready yet. *status is MSC_TTS_DONE with the last piece or
 * after it, and on any error, so that polling until MSC_TTS_DONE always ends. */
MSC_API const void* QTTSAudioGet(const char* sessionId, unsigned int* audioLength, int* status,
                                 int* errorCode);
/* Stops synthesis and frees the session. `hint` is ignored. */
MSC_API int QTTSSessionEnd(const char* sessionId, const char* hint);

/* --- Recognition ---------------------------------------------------------
 * Parameter keys read:
 *   language        zh_cn (default), zh_tw or en_us
 *   accent          mandarin (default), cantonese or lmz; chooses the model
 *                   for zh_cn only
 *   sample_rate     16000 (default) or 8000: the rate of the audio written
 *   aue             raw, speex or speex-wb, optionally followed by ";level"
 *                   (0-10): how the audio would be compressed in transit;
 *                   audio handed to QISRAudioWrite is always 16-bit mono PCM
 *   result_encoding gb2312 (GBK text), utf8 (default) or unicode (UTF-16LE
 *                   ending in two zero bytes)
 *   result_type     plain (default), json ({"text":"..."}) or
 *                   xml (<result><text>...</text></result>)
 *   vad_bos, vad_eos  milliseconds, checked to be numbers
 * The model folder of each language is a setting: AsrModel_zh_cn,
 * AsrModel_zh_tw, AsrModel_en_us, AsrModel_cantonese (zh_cn, accent
 * cantonese) and AsrModel_lmz (zh_cn, accent lmz). AsrModel_en_us defaults to
 * /usr/share/pocketsphinx/model/en-us. A folder holds an acoustic model (the
 * folder itself or a sub-folder with "mdef" in it), a language model
 * (*.lm.bin, *.lm, *.lm.DMP or *.arpa) and a dictionary (*.dict or *.dic).
 * Each session loads its model afresh (a fraction of a second), so that no
 * session hears through what an earlier one adapted to.
 *
 * The text comes as a whole once the audio has ended. The last write hands
 * the end of the audio to the session's decoder, which finishes in the
 * background; the fetch made right after it never waits and answers
 * MSC_RESULT_PENDING. Later fetches wait up to their wait time for the
 * text, which is handed out once, with MSC_RESULT_COMPLETE. The fetch after
 * that answers empty text with MSC_RESULT_COMPLETE, and every fetch after
 * that fails with MSC_ERROR_NO_MORE_RESULTS, so no caller can poll forever. */
enum {
  MSC_AUDIO_FIRST = 1,    /* first piece (the same as MSC_AUDIO_CONTINUE) */
  MSC_AUDIO_CONTINUE = 2, /* more audio follows */
  MSC_AUDIO_LAST = 4      /* this piece, possibly empty, is the last */
};
enum {
  MSC_EP_LOOKING_FOR_SPEECH = 0,
  MSC_EP_IN_SPEECH = 1,
  MSC_EP_AFTER_SPEECH = 3 /* the audio has ended */
};
enum {
  MSC_RESULT_PENDING = 2, /* no text yet */
  MSC_RESULT_COMPLETE = 5 /* the text has been handed out */
};

/* `grammarList` must be null or empty. Returns the session identifier, or
 * null with *errorCode set; a language without a model gives
 * MSC_ERROR_NO_MODEL. */
MSC_API const char* QISRSessionBegin(const char* grammarList, const char* params, int* errorCode);
/* Hands `length` bytes of audio to the session's decoder without waiting for
 * it. `endpointStatus` and `recognitionStatus` may be null; the latter
 * receives an MSC_RESULT_* value. */
MSC_API int QISRAudioWrite(const char* sessionId, const void* audio, unsigned int length,
                           int audioStatus, int* endpointStatus, int* recognitionStatus);
/* Returns the result text (empty, never null, unless *errorCode is set) and
 * an MSC_RESULT_* value in *resultStatus (may be null). */
MSC_API const char* QISRGetResult(const char* sessionId, int* resultStatus, int waitTime,
                                  int* errorCode);
/* Stops the decoder and frees the session. `hint` is ignored. */
MSC_API int QISRSessionEnd(const char* sessionId, const char* hint);

#ifdef __cplusplus
}
#endif

#endif /* OMBRIX_MSC_API_H */
