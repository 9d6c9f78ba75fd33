package com.halvex.wendax;

/** Stands for an omitted optional argument; there is one instance, compared by identity. */
public final class MissingVariant {
    /** The one instance. */
    public static final MissingVariant VALUE = new MissingVariant();

    private MissingVariant() {}

    @Override
    public String toString() {
        return "MissingVariant";
    }
}
