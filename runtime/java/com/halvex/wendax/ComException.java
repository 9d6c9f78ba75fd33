package com.halvex.wendax;

/** A failed COM call: the HRESULT, the error source and the description. */
public class ComException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    private final int code;
    private final String source;
    private final String description;

    public ComException(int code, String source, String description) {
        super(format(code, source, description));
        this.code = code;
        this.source = source;
        this.description = description;
    }

    public ComException(int code, String description) {
        this(code, null, description);
    }

    /** The HRESULT as a signed 32-bit value: failure codes are negative. */
    public int getCode() {
        return code;
    }

    public String getSource() {
        return source;
    }

    public String getDescription() {
        return description;
    }

    private static String format(int code, String source, String description) {
        StringBuilder b = new StringBuilder(String.format("HRESULT 0x%08x", code));
        if (source != null && !source.isEmpty()) {
            b.append(" from ").append(source);
        }
        if (description != null && !description.isEmpty()) {
            b.append(": ").append(description.strip());
        }
        return b.toString();
    }
}
