package com.halvex.wendax.examples;

import com.halvex.tolvik.quarn.client.wendax.IAdapter;
import com.halvex.tolvik.quarn.client.wendax.IAdapterCollection;
import com.halvex.tolvik.quarn.client.wendax.IArtifact;
import com.halvex.tolvik.quarn.client.wendax.IArtifactCollection;
import com.halvex.tolvik.quarn.client.wendax.IArtifactFilter;
import com.halvex.tolvik.quarn.client.wendax.IArtifactIterator;
import com.halvex.tolvik.quarn.client.wendax.IArtifactProperty;
import com.halvex.tolvik.quarn.client.wendax.IArtifactPropertyCollection;
import com.halvex.tolvik.quarn.client.wendax.IArtifactSort;
import com.halvex.tolvik.quarn.client.wendax.IArtifactType;
import com.halvex.tolvik.quarn.client.wendax.IArtifactTypeCollection;
import com.halvex.tolvik.quarn.client.wendax.IRelationshipType;
import com.halvex.tolvik.quarn.client.wendax.IRelationshipTypeCollection;
import com.halvex.tolvik.quarn.client.wendax.ISession;
import com.halvex.tolvik.quarn.client.wendax.ISessionProxy;
import com.halvex.tolvik.quarn.client.wendax.Quarn_COMBridgeObjectProxy;
import com.halvex.wendax.ComException;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxUtilities;
import java.util.Enumeration;

/**
 * A Java client of the artifact-access server through the typed bridge Quarn_COMBridge: opens a
 * session, walks adapters, types and artifacts, reads properties, follows relationships, filters,
 * sorts and iterates. Every call is an early-bound call through the COM method's vtable slot.
 */
public final class QuarnClient {
    private QuarnClient() {}

    public static void main(String[] args) {
        WendaxUtilities.loadWendax();
        System.out.println("bridge: " + Quarn_COMBridgeObjectProxy.load());
        String clsid = NativeObject.CLSIDFromProgID("Quarn.ArtifactServer");
        ISession session = ISessionProxy.of(NativeObject.NewInstance(clsid, ISessionProxy.IID, null));

        IAdapterCollection adapters = session.getAdapters();
        System.out.println("adapters: " + adapters.getCount());
        for (int i = 0; i < adapters.getCount(); i++) {
            IAdapter adapter = adapters.getItem(i);
            System.out.println("  " + adapter.getName() + " " + adapter.getVersionString());
            IArtifactTypeCollection types = adapter.getStaticArtifactTypes();
            for (int t = 0; t < types.getCount(); t++) {
                IArtifactType type = types.getItem(t);
                System.out.println("    type " + type.getName() + " (class " + type.getClassID()
                        + (type.IsAbstractType() != 0 ? ", abstract" : "") + ")");
            }
        }

        IArtifact spec = session.LocateArtifact("doc-1");
        System.out.println("artifact " + spec.getName() + ": " + spec.getDescription() + " [" + spec.getType().getName() + "]");
        IArtifactPropertyCollection properties = spec.getProperties();
        for (int p = 0; p < properties.getCount(); p++) {
            IArtifactProperty property = properties.getItem(p);
            System.out.println("  " + property.getType().getName() + " = " + property.getValue());
        }
        IRelationshipTypeCollection relationships = spec.getType().GetRelationshipTypes(0);
        for (int r = 0; r < relationships.getCount(); r++) {
            IRelationshipType relationship = relationships.getItem(r);
            IArtifactCollection related = spec.GetRelatedArtifacts(relationship, null, null);
            StringBuilder names = new StringBuilder();
            for (int a = 0; a < related.getCount(); a++) {
                names.append(a == 0 ? "" : ", ").append(related.getItem(a).getName());
            }
            System.out.println("  " + relationship.getName() + " -> " + names);
        }

        IArtifact ada = session.LocateArtifact("person-1");
        IRelationshipType wrote = ada.getType().GetRelationshipTypes(0).getItem(0);
        IArtifactFilter longOnes = wrote.CreateArtifactFilter();
        longOnes.AddComparison("Pages", 1, 10);
        IArtifactSort byName = wrote.CreateArtifactSort();
        byName.setSortString("name");
        System.out.println(ada.getName() + " " + wrote.getName() + ", more than 10 pages:");
        IArtifactIterator iterator = ada.GetRelatedArtifacts(wrote, longOnes, null).GetIterator();
        while (iterator.HasNext() != 0) {
            System.out.println("  " + iterator.Next().getName());
        }
        System.out.println(ada.getName() + " " + wrote.getName() + ", by name (enumerated):");
        Enumeration<Object> all = ada.GetRelatedArtifacts(wrote, null, byName).getEnumeration();
        int count = 0;
        while (all.hasMoreElements()) {
            all.nextElement();
            count++;
        }
        IArtifactCollection sorted = ada.GetRelatedArtifacts(wrote, null, byName);
        for (int i = 0; i < count; i++) {
            System.out.println("  " + sorted.getItem(i).getName());
        }

        try {
            session.LocateArtifact("doc-404");
        } catch (ComException e) {
            System.out.printf("LocateArtifact(\"doc-404\") failed: 0x%08X %s: %s%n", e.getCode(), e.getSource(),
                    e.getDescription());
        }
    }
}
