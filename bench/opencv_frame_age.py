#!/usr/bin/python3
"""OpenCV's VideoCapture (its FFmpeg back end) reading a stream, for the frame-age benchmark: for
every frame read it prints "FRAME <n> <t>", n the number the frame's grey strip carries (with
--strip) or the frame's count from 0, t the monotonic clock in seconds when read() gave it.

Usage: opencv_frame_age.py URL SECONDS [--strip]

RTSP is read over TCP (OPENCV_FFMPEG_CAPTURE_OPTIONS). It prints "OPEN" once the stream is open
and ends after SECONDS of reading.
"""

import os
import sys
import time


def main():
    url, seconds = sys.argv[1], float(sys.argv[2])
    strip = "--strip" in sys.argv[3:]
    os.environ.setdefault("OPENCV_FFMPEG_CAPTURE_OPTIONS", "rtsp_transport;tcp")
    import cv2  # noqa: E402 (after the options it reads)

    capture = cv2.VideoCapture(url, cv2.CAP_FFMPEG)
    if not capture.isOpened():
        print("FAILED", flush=True)
        return 1
    print("OPEN", flush=True)
    out = []
    count = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ok, frame = capture.read()
        now = time.monotonic()
        if not ok:
            break
        n = count
        if strip:
            n = 0
            for d in range(5, -1, -1):
                n = n * 4 + min(3, max(0, int(frame[8, 8 + 16 * d, 1]) // 64))
        out.append(f"FRAME {n} {now:.6f}")
        count += 1
    capture.release()
    print("\n".join(out), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
