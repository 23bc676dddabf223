"""Authenticode signing of Windows executables and DLLs with osslsigncode.

The key and certificate come from a PKCS#12 file; its password is read by
osslsigncode from a file (-readpass), so that it never appears on a command
line. A fixed signing time (--signing-time, else SOURCE_DATE_EPOCH) makes
the same inputs give the same signed file, byte for byte; a time-stamp
server (RFC 3161) adds a counter-signature that differs at every run.
"""
import os

from tavrin_support.outputs import run_tool

SIGNER = "osslsigncode"


def add_signing_options(parser):
    group = parser.add_argument_group(
        "signing (Authenticode, through osslsigncode)")
    group.add_argument("--sign-pkcs12", metavar="FILE",
                       help="sign with the key and certificate in this PKCS#12 (.p12/.pfx) file")
    group.add_argument("--sign-password-file", metavar="FILE",
                       help="file whose first line is the PKCS#12 password (default: no password)")
    group.add_argument("--timestamp-url", metavar="URL",
                       help="RFC 3161 time-stamp server to counter-sign with (needs the network; "
                            "the result then differs from run to run)")
    group.add_argument("--signing-time", metavar="SECONDS",
                       help="signing time in seconds since 1970 (default: $SOURCE_DATE_EPOCH, "
                            "else the current time); fixed, the same inputs give the same file")
    return group


def signing_problem(args):
    """Why the signing options cannot be used, or None."""
    if not args.sign_pkcs12:
        if args.sign_password_file or args.timestamp_url or args.signing_time:
            return "the signing options need --sign-pkcs12 FILE"
        return None
    for option, path in (("--sign-pkcs12", args.sign_pkcs12),
                         ("--sign-password-file", args.sign_password_file)):
        if path and not os.path.isfile(path):
            return f"{option} {path}: no such file"
    time = signing_time(args)
    if time is not None and not time.isdigit():
        return f"the signing time must be whole seconds since 1970, not {time!r}"
    return None


def signing_time(args):
    if args.signing_time is not None:
        return args.signing_time
    return os.environ.get("SOURCE_DATE_EPOCH") or None


def sign_file(args, unsigned_path, signed_path, shown_name):
    """Signs `unsigned_path` into `signed_path` (which must not exist).
    Returns an error message naming `shown_name`, or None."""
    command = [SIGNER, "sign", "-pkcs12", os.path.realpath(args.sign_pkcs12)]
    if args.sign_password_file:
        command += ["-readpass", os.path.realpath(args.sign_password_file)]
    if args.timestamp_url:
        command += ["-ts", args.timestamp_url]
    time = signing_time(args)
    if time is not None:
        command += ["-time", time]
    command += ["-in", unsigned_path, "-out", signed_path]
    try:
        status, output = run_tool(command)
    except FileNotFoundError:
        return f"{SIGNER} is not installed (Debian package osslsigncode)"
    if status != 0:
        return f"{SIGNER} could not sign {shown_name}:\n{output.strip()}"
    return None
