"""What the scenarios send and what they expect: the message files, the keys,
the constants of the line and of the program."""


BANNER = ["Opening File <MSG.TXT>", "", "Hit <ANY KEY> to index through messages",
          "<ESC> to Exit"]
LINE_RATE = 960            # bytes a second at 9600 baud, 8N1
UART_FIFO = 16             # the 16550A's transmit FIFO
TRANSMIT_QUEUE = 512       # the program's bound on bytes waiting to go out
WIDTH = 80                 # the text mode's columns
DRAIN_STALL = 5.0          # seconds the program's drain waits for a byte to leave


def serial_data():
    """The message file of the serial scenario: every kind of line."""
    long_line = bytes(33 + (i * 7) % 94 for i in range(700))
    lines = [
        b"Plain message",
        b"; a comment line, never sent",
        b"",
        b"   three leading spaces",
        b"TAB\tinside",
        b"LF\ninside, and CR after it\n\rstays",
        bytes(range(128, 256)),
        b";",
        long_line,
        b"a ; further on is text",
    ]
    messages = [line for line in lines if line and not line.startswith(b";")]
    # One line ends with a CR alone, the others with CR LF.
    text = b"\r\n".join(lines[:2]) + b"\r" + b"\r\n".join(lines[2:]) + b"\r\n"
    return text, messages


# The --reconnect scenario's messages; the last one also follows the
# 20,000-byte message there.
RECONNECT_MESSAGES = [b"First message", b"Second message", b"After the long one"]


def reconnect_message():
    """The message cut mid-way in the --reconnect scenario: long enough to
    be cut at 3,000 bytes, short enough to go again at 9,600 baud in 7 s."""
    return load_message()[:7000]


def load_message():
    return bytes(33 + (i * 7) % 90 for i in range(20000))


def stall_message():
    return bytes(33 + (i * 11) % 90 for i in range(12000))


def console_load_message():
    return bytes(33 + (i * 13) % 90 for i in range(10000))


def console_data(height=25):
    """The console scenario's messages, with enough lines to scroll a text
    area of height - 1 rows."""
    messages = [
        b"Plain text on the Linux console",
        b"Controls " + bytes(range(1, 7)) + b" " + bytes(range(14, 26)) + b" \x1b \x7f end",
        bytes(range(128, 256)),
        b"\tTAB at column 1,\tand again",
        b"0123456789" * 8,
        b"abcdefghij" * 8 + b"Z",
        b"Cleared\x0cfrom the top, VT\x0bhome, BEL\x07, 28 \x1c 29 \x1d 30 \x1e 31 \x1f end",
    ] + [b"Line %02d to scroll the text area" % n for n in range(1, height - 4)]
    return b"".join(m + b"\r\n" for m in messages), messages


# The port paths the program tries, as the serial scenario binds them.
CANDIDATE_DEVICES = {"/dev/ttyS0": "ttyS1", "/dev/serial0": "ttyS2", "/dev/ttyAMA0": "ttyS3",
                     "/dev/ttyUSB0": "hvc0", "/dev/ttyACM0": "COM1"}
CANDIDATE_VERDICTS = [("/dev/ttyS0", "no hardware"), ("/dev/serial0", "no hardware"),
                      ("/dev/ttyAMA0", "no hardware"), ("/dev/ttyUSB0", "the system console"),
                      ("/dev/ttyACM0", "usable")]
# One key for each message of the console scenarios: what the Linux
# console sends for each (ESC [ [ A for F1, ESC x for Alt-x, ...) must
# step exactly one message.
CONSOLE_KEYS = ["a", "ret", "f1", "f5", "f12", "up", "home", "pgdn", "ctrl-c", "down", "left",
                "right", "end", "pgup", "insert", "delete", "f10", "spc", "tab", "alt-x",
                "ctrl-left", "shift-tab", "kp_enter", "kp_5", "f11", "backspace", "z"]


# The answers scenario: a panel profile that waits for the sign's answer,
# its messages, and what the sign answers to each frame it reads, in order
# (None: nothing); the third message is never answered.
ANSWER_PROFILE = (b"line = 9600,n,8,1\n"
                  b"address = 01\n"
                  b"frame = <ID{address}>{check-from}<L1><PA><FE><MA><WC><FE>{text}{xor8:hex}<E>\n"
                  b"ack = ACK\n"
                  b"nak = NACK\n"
                  b"answer-within = 1000\n"
                  b"tries = 3\n")
ANSWER_MESSAGES = [b"Taken at once", b"Taken after a NACK", b"Never answered"]
ANSWER_PLAN = [b"ACK", b"NACK", b"ACK", None, None, None]
ANSWER_TRIES = [1, 2, 3]   # frames each message takes


def panel_frame(text):
    """The frame of `text` as the panel profile writes it."""
    body = b"<L1><PA><FE><MA><WC><FE>" + text
    check = 0
    for byte in body:
        check ^= byte
    return b"<ID01>" + body + b"%02X" % check + b"<E>"


def wire_of(messages):
    return b"".join(b" " + m + b"\r" for m in messages)


def serial_wire():
    """The serial scenario's messages, and what they make on the wire."""
    _, messages = serial_data()
    return messages, wire_of(messages)


def alpha_frame(text, address=b"00"):
    """The frame of the built-in alpha profile: the 16-bit sum of STX
    through ETX as four hex digits."""
    body = b"\x02AA" + text + b"\x03"
    return b"\0" * 5 + b"\x01Z" + address + body + b"%04X" % (sum(body) & 0xFFFF) + b"\x04"


# The alpha scenario run's messages: the protocol document's example (its
# check is 01FB) and a 2,000-byte text in 7-bit bytes.
ALPHA_MESSAGES = [b"HELLO", bytes(33 + (i * 7) % 94 for i in range(2000))]


def input_messages():
    """The input scenario's messages: enough for every key of its runs."""
    return [b"Message %02d" % n for n in range(1, 61)]
