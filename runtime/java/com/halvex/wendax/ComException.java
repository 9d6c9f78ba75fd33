package com.halvex.wendax;

/** A failed COM call: the HRESULT, the error source and the description. */
public class ComException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** The HRESULT. */
    private final int code;
    /** The error source, or null. */
    private final String source;
    /** The description, or null. */
    private final String description;

    /**
     * A failure with its error information.
     *
     * @param code the HRESULT
     * @param source the error source, or null
     * @param description the description, or null
     */
    public ComException(int code, String source, String description) {
        super(format(code, source, description));
        this.code = code;
        this.source = source;
        this.description = description;
    }

    /**
     * A failure without an error source.
     *
     * @param code the HRESULT
     * @param description the description, or null
     */
    public ComException(int code, String description) {
        this(code, null, description);
    }

    /**
     * The HRESULT.
     *
     * @return the HRESULT as a signed 32-bit value: failure codes are negative
     */
    public int getCode() {
        return code;
    }

    /**
     * The error source, such as a ProgID.
     *
     * @return the source, or null when the failure named none
     */
    public String getSource() {
        return source;
    }

    /**
     * What went wrong.
     *
     * @return the description, or null when the failure gave none
     */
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
