package com.halvex.wendax.examples;

import com.halvex.wendax.ComException;
import java.util.ArrayList;
import java.util.List;

/**
 * A plain Java class that COM clients create once it is registered: Ostrel registers it as the
 * COM class Wendax.TallySheet, Ventrel registers the JVM that runs it. Clients call its public
 * methods late-bound through IDispatch; a thrown ComException reaches them as an HRESULT with its
 * source and description.
 */
public class TallySheet {
    private final List<String> entries = new ArrayList<>();
    private int total;

    /** Records an amount under a label and returns the new total. */
    public int add(String label, int amount) {
        if (amount < 0) {
            throw new ComException(0x80070057, "Wendax.TallySheet", "amounts are not negative: " + amount);
        }
        entries.add(label + "=" + amount);
        total += amount;
        return total;
    }

    public int getTotal() {
        return total;
    }

    /** The entries so far, as an array (a SAFEARRAY for COM clients). */
    public String[] entries() {
        return entries.toArray(new String[0]);
    }

    public String describe() {
        return entries.size() + " entries, total " + total + ", in Java " + System.getProperty("java.version");
    }
}
