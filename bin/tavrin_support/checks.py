"""The checks tavrin-pack-app makes before packing: the main module must be
an x86-64 DLL that exports run_code, an --exec program an x86-64 executable;
--sign-app-files signs the unsigned PE files. The PE headers are read by
pefile (Debian's python3-pefile); tavrin exe makes the same checks itself."""
import pefile

MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
ENTRY_NAME = b"run_code"
ENTRY_SIGNATURE = "int run_code(int argc, wchar_t **argv, const wchar_t *main_module_path)"


def main_module_problem(path):
    """Why the file at `path` cannot be the launcher's main module, or None."""
    try:
        pe = pefile.PE(path, fast_load=True)
    except pefile.PEFormatError as error:
        return f"is not a Windows DLL ({error.value})"
    try:
        machine = pe.FILE_HEADER.Machine
        if machine != MACHINE_AMD64:
            name = pefile.MACHINE_TYPE.get(machine, hex(machine))
            return f"is built for {name}, not x86-64 (IMAGE_FILE_MACHINE_AMD64)"
        if pe.OPTIONAL_HEADER.Magic != PE32_PLUS_MAGIC:
            return "is not a 64-bit (PE32+) image"
        if not pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]:
            return "is a program, not a DLL"
        pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
        exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        names = [symbol.name for symbol in exports.symbols] if exports else []
        if ENTRY_NAME not in names:
            return f"does not export run_code; the launcher calls {ENTRY_SIGNATURE}"
        return None
    finally:
        pe.close()


def program_problem(path):
    """Why the file at `path` cannot be run as a program by the --exec main
    module, or None: it must be an x86-64 (PE32+) executable, not a DLL."""
    try:
        pe = pefile.PE(path, fast_load=True)
    except pefile.PEFormatError as error:
        return f"not a Windows executable: {error.value}"
    try:
        machine = pe.FILE_HEADER.Machine
        if machine != MACHINE_AMD64:
            return f"built for {pefile.MACHINE_TYPE.get(machine, hex(machine))}"
        if pe.OPTIONAL_HEADER.Magic != PE32_PLUS_MAGIC:
            return "not a 64-bit (PE32+) image"
        characteristics = pe.FILE_HEADER.Characteristics
        if not characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_EXECUTABLE_IMAGE"]:
            return "not an executable image"
        if characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]:
            return "a DLL, not a program"
        return None
    finally:
        pe.close()


def is_unsigned_pe_file(path):
    """True for a Windows executable or DLL without an Authenticode
    signature."""
    with open(path, "rb") as f:
        if f.read(2) != b"MZ":
            return False
    try:
        pe = pefile.PE(path, fast_load=True)
    except pefile.PEFormatError:
        return False
    try:
        security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        return security.Size == 0
    finally:
        pe.close()
