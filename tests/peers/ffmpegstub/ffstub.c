/* Exports that make a library look like avcodec or avformat of an older FFmpeg API generation.
 * The functions do nothing: the binding's tests only load, bind and free these libraries. */

#define ENTRY(name) \
  void name(void); \
  void name(void) {}

#if defined(FFSTUB_OLD_AVCODEC) || defined(FFSTUB_NO_DECODE_AVCODEC)
ENTRY(avcodec_find_decoder)
ENTRY(avcodec_close)
ENTRY(av_init_packet)
ENTRY(avcodec_find_encoder)
ENTRY(avcodec_alloc_context3)
ENTRY(avcodec_get_type)
ENTRY(avcodec_get_name)
ENTRY(avcodec_is_open)
ENTRY(av_codec_is_encoder)
ENTRY(av_codec_is_decoder)
ENTRY(avcodec_flush_buffers)
ENTRY(av_packet_rescale_ts)
#endif

#if defined(FFSTUB_OLD_AVCODEC)
/* The API of the first generations: frames from avcodec, one-call decoding. */
ENTRY(avcodec_alloc_frame)
ENTRY(avcodec_free_frame)
ENTRY(avcodec_decode_video2)
#endif

#if defined(FFSTUB_OLD_AVFORMAT)
/* avformat of the oldest generation: no avformat_find_stream_info. */
ENTRY(avio_open)
ENTRY(av_guess_format)
ENTRY(avformat_new_stream)
ENTRY(avformat_write_header)
ENTRY(av_write_frame)
ENTRY(av_interleaved_write_frame)
ENTRY(av_write_uncoded_frame)
ENTRY(av_interleaved_write_uncoded_frame)
ENTRY(av_write_uncoded_frame_query)
ENTRY(av_write_trailer)
ENTRY(avio_close)
ENTRY(avformat_free_context)
ENTRY(av_guess_codec)
ENTRY(av_get_output_timestamp)
ENTRY(avformat_alloc_context)
ENTRY(avformat_alloc_output_context2)
ENTRY(av_read_frame)
ENTRY(av_seek_frame)
ENTRY(av_open_input_file)
ENTRY(av_find_stream_info)
#endif
